// The wrapper library's result codes as error codes.
#include <cstdint>

#include "motion/vtx.h"
#include "quem/errors.h"

namespace quem::motion::vtx {
namespace {

// One mapping from a library result code to an error code.
struct CodeRow {
  std::int32_t library;
  int error;
};

// Several library codes share the same error; for example, 18 and 19 both give
// ERR_MC_AXIS_AT_LIMIT.
constexpr CodeRow kCodes[] = {
    {0, 0},
    {12, ERR_MC_AXIS_BUSY},
    {17, ERR_MC_NO_HOME},
    {18, ERR_MC_AXIS_AT_LIMIT},
    {19, ERR_MC_AXIS_AT_LIMIT},
    {21, ERR_MC_KILL_SWITCH},
    {22, ERR_MC_JOYSTICK_ENABLE},
    {256, ERR_MC_COMM},
    {275, ERR_MC_COMM},
    {267, ERR_MC_AXIS_INACTIVE},
    {268, ERR_MC_CONFIG},
    {269, ERR_MC_CONFIG},
    {270, ERR_MC_CONFIG},
    {271, ERR_MC_NEEDS_RESET},
    {274, ERR_MC_NEEDS_RESET},
    {276, ERR_CAN_NODE_NOT_AVAIL},
    {277, ERR_MC_CONFIRM_INIT},
    {278, ERR_MC_CONFIG_MISSING},
    {279, ERR_MC_CONFIG_CORRUPT},
};

}  // namespace

// A linear search that returns the first matching row; a code not in the table, such as 300, gives
// ERR_MC_MISC.
int convert_code(std::int32_t code) {
  for (const CodeRow &row : kCodes)
    if (row.library == code) return row.error;
  return ERR_MC_MISC;
}

}  // namespace quem::motion::vtx
