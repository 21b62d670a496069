// Ramp slots: loading a ramp's header and samples, starting, deleting and
// asking after them.
#include <cstring>

#include "core/boundary.h"
#include "instr/commands.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"

namespace qi = quem::instr;
using qi::kDash;
using qi::kSkip;

namespace {

//                             XRHX HLX ARV FTP
constexpr qi::Op kLoad{{32, 29, 25, 28}};
constexpr qi::Op kData{{34, 45, 34, 30}};
constexpr qi::Op kComplete{{35, 46, 35, 31}};
constexpr qi::Op kDac{{33, 30, 26, 29}};
constexpr qi::Op kStart{{39, 26, 22, 35}};
constexpr qi::Op kDelete{{37, 47, 36, 33}};
constexpr qi::Op kIdle{{38, 48, 37, 34}};
constexpr qi::Op kRequest{{9, 27, 23, 7}};
// Abort has codes on XRHX and FTP only: HLX and ARV skip and return 0 without sending. With
// record_test false, pick sends any other board to `other`, which is kDash, so it gets
// ERR_WRONG_INSTR_BOARD.
constexpr qi::Op kAbort{{36, kSkip, kSkip, 32}, false, kDash};
// HLX and ARV refuse the update-rate command with ERR_WRONG_INSTR_BOARD, and so does any board
// outside the four families.
constexpr qi::Op kUpdateRate{{53, kDash, kDash, 40}, false, kDash};

// The ramp-data frame: header (5 bytes), samples, checksum.
constexpr std::size_t kDataFrameBytes = 1108;
// The data checksum lands at frame[5 + 2 * count], so the largest count must still leave that
// index inside the buffer.
static_assert(5 + 2 * UZ_RAMP_DATA_MAX + 1 <= kDataFrameBytes);

}  // namespace

int uz_ramp_load(sysInfo *rec, int slot, const struct uz_ramp_header *ramp) try {
  if (ramp == nullptr) return ERR_INVALID_PARAM;
  const auto w = [](int v) { return static_cast<unsigned>(v); };
  // Sends 13 bytes: slot, id and polarity, then five 16-bit fields, each high byte first. For
  // example, nPoints 300 goes as 1, 44. exchange drops any bytes past the command set's request
  // length.
  return qi::run(rec, kLoad,
                 {qi::u8(slot), qi::u8(ramp->rampId), qi::u8(ramp->polar), qi::hi(w(ramp->nPoints)),
                  qi::lo(w(ramp->nPoints)), qi::hi(w(ramp->offset)), qi::lo(w(ramp->offset)),
                  qi::hi(w(ramp->trigStartAddr)), qi::lo(w(ramp->trigStartAddr)), qi::hi(w(ramp->trigEndAddr)),
                  qi::lo(w(ramp->trigEndAddr)), qi::hi(w(ramp->updateRate)), qi::lo(w(ramp->updateRate))});
} QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_data(sysInfo *rec, int count, const uint16_t *samples, int *result) try {
  // samples may be null only when there is nothing to copy.
  if (result == nullptr || (samples == nullptr && count > 0)) return ERR_INVALID_PARAM;
  int code = 0;
  const int rc = qi::pick(rec, kData, code);
  // The board is checked before the count, so a skipped board returns 0 and leaves *result unset,
  // whatever the count.
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  // More samples than the frame buffer holds would run past it.
  if (count < 0 || count > UZ_RAMP_DATA_MAX) return ERR_PARAM_OUT_OF_RANGE;
  const quem::syscal::CommandSet *set = qi::command_set(rec->instrBdType);
  if (set == nullptr) return ERR_WRONG_INSTR_BOARD;
  uint8_t frame[kDataFrameBytes] = {};
  const auto n = static_cast<unsigned>(count);
  // Header: request length, code, count high and low, then a checksum over bytes 1 to 3. Samples
  // follow high byte first, and the last checksum covers only the sample bytes. For example, count
  // 2 with samples 0x0102 and 0x0304 gives bytes 5 to 8 as 1, 2, 3, 4 and frame[9] = 10.
  frame[0] = set->at(code).request;
  frame[1] = static_cast<uint8_t>(code);
  frame[2] = qi::hi(n);
  frame[3] = qi::lo(n);
  frame[4] = qi::checksum(frame + 1, 3);
  for (unsigned i = 0; i < n; ++i) {
    frame[5 + 2 * i] = qi::hi(samples[i]);
    frame[6 + 2 * i] = qi::lo(samples[i]);
  }
  frame[5 + 2 * n] = qi::checksum(frame + 5, 2 * n);
  // 2n+6 covers both checksums, so has_checksum is 1 and ur_writeUZ adds none. A reply is wanted,
  // so on success ur_writeUZ copies it over frame, and frame[1] becomes the reply's first data
  // byte.
  const int x = ur_writeUZ(&rec->instrBdLink.handle, static_cast<int>(2 * n + 6), frame, 1, 1);
  if (x == 0) *result = frame[1];
  return x;
} QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_complete(sysInfo *rec) try { return qi::run(rec, kComplete, {}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_dac(sysInfo *rec, int value) try {
  // Only the low 16 bits of value are sent, high byte first.
  const auto v = static_cast<unsigned>(value);
  return qi::run(rec, kDac, {qi::hi(v), qi::lo(v)});
} QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_start(sysInfo *rec, int slot) try { return qi::run(rec, kStart, {qi::u8(slot)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_delete(sysInfo *rec, int slot) try { return qi::run(rec, kDelete, {qi::u8(slot)}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_idle(sysInfo *rec, int *idle) try { return qi::run_byte(rec, kIdle, idle); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_request(sysInfo *rec, uint8_t *buffer) try {
  if (buffer == nullptr) return ERR_INVALID_PARAM;
  // Bytes the copy does not reach keep 0xFF, on failure as well as for boards that return only 4
  // bytes.
  std::memset(buffer, 0xFF, UZ_RAMP_REQUEST_BYTES);
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int rc = qi::run(rec, kRequest, {}, reply);
  if (rc != 0) return rc;
  // XRHX and FTP give the full UZ_RAMP_REQUEST_BYTES. Every other board gives 4. The copy starts
  // at reply[1] because reply[0] holds the command code.
  const bool wide = rec->instrBdType == SB_BOARD_XRHX || rec->instrBdType == SB_BOARD_FTP;
  std::memcpy(buffer, reply + 1, wide ? UZ_RAMP_REQUEST_BYTES : 4);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_abort(sysInfo *rec) try { return qi::run(rec, kAbort, {}); }
QUEM_CATCH(ERR_NO_MEM)

int uz_ramp_updaterate(sysInfo *rec, int index, int rate, int *result) try {
  if (result == nullptr) return ERR_INVALID_PARAM;
  int code = 0;
  const int rc = qi::pick(rec, kUpdateRate, code);
  // pick and exchange are used instead of run because the reply byte must be checked afterwards.
  if (rc != qi::kSend) return rc == qi::kSkipped ? 0 : rc;
  const auto r = static_cast<unsigned>(rate);
  uint8_t reply[UR_FRAME_SIZE] = {};
  const int x = qi::exchange(rec, code, {qi::u8(index), qi::hi(r), qi::lo(r)}, reply);
  if (x != 0) return x;
  *result = reply[1];
  // The board's own "invalid ramp index" byte.
  const int invalid_index = rec->instrBdType == SB_BOARD_XRHX ? 23 : 19;
  return *result == invalid_index ? ERR_INVALID_RAMP_INDEX : 0;
} QUEM_CATCH(ERR_NO_MEM)
