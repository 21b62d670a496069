// uz_power_test: the board's power check, with the supply named by a fault
// measured and printed against its window.
#include "core/boundary.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"

namespace {

enum Supply { kP12, kP15, kN15, kSupplies };

// The first of the two error bytes (over, under voltage) of each supply on
// a board family.
struct FaultBytes {
  int board;
  int first[kSupplies];
};
constexpr FaultBytes kFaultBytes[] = {
    {SB_BOARD_XRHX, {4, 6, 8}},
    {SB_BOARD_HLX, {3, 5, 7}},
    {SB_BOARD_ARV, {1, 3, 5}},
    {SB_BOARD_FTP, {2, 4, 6}},
};

struct Window {
  int lo, hi;
};

Window window_of(int supply, int board) {
  if (supply == kP12) return {197, 210};
  if (supply == kN15) return {7, 22};
  if (board == SB_BOARD_XRHX || board == SB_BOARD_FTP) return {212, 228};
  return {215, 231};
}

// Measures the supply an error byte names, if it names one, and prints its
// value with the window.
void report_supply(sysInfo *rec, int error_byte) {
  for (const FaultBytes &f : kFaultBytes) {
    if (f.board != rec->instrBdType) continue;
    for (int s = 0; s < kSupplies; ++s) {
      if (error_byte != f.first[s] && error_byte != f.first[s] + 1) continue;
      int value = 0;
      int rc = s == kP12 ? uz_adc_p12_read(rec, &value) : s == kP15 ? uz_adc_p15_read(rec, &value)
                                                                    : uz_adc_n15_read(rec, &value);
      if (rc != 0) return;
      const Window w = window_of(s, rec->instrBdType);
      const char *name = s == kP12 ? "+12V" : s == kP15 ? "+15V" : "-15V";
      u_print("%s PS test value %d out of range [%d,%d]\n", name, value, w.lo, w.hi);
      return;
    }
  }
}

constexpr int kAttenuatorOut = 20;  // HLX voltage check: attenuator in out position

}  // namespace

int uz_power_test(sysInfo *rec, int forbid_attenuator_out) try {
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  int error_byte = 0;
  int rc = uz_power_chk(rec, &error_byte);
  if (rc != 0) return rc;
  if (error_byte != 0) {
    rc = uz_board_error(error_byte, rec->instrBdType, 1);
    report_supply(rec, error_byte);
    return rc;
  }
  if (rec->instrBdType != SB_BOARD_HLX) return 0;
  rc = uz_dd_voltchk(rec, &error_byte);
  if (rc != 0) return rc;
  rc = uz_board_error(error_byte, rec->instrBdType, 1);
  if (error_byte == kAttenuatorOut && forbid_attenuator_out == 0) return 0;
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
