// The ramp back-end table and the serial-board back end.
#include "ramp/backend.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "quem/errors.h"
#include "instr/dorn_hw.h"
#include "quem/instrcmd.h"

namespace quem::ramp {
namespace {

// ---- operations of an entry nobody has registered --------------------------

int no_load(sysInfo *, int, const RampLoad &) { return ERR_NOT_IMPLEMENTED; }
// Each stub matches one operation signature; no_slot serves both start and remove, and no_out
// serves done, slot_count and keeps_own_ramps, because those share a signature.
int no_slot(sysInfo *, int) { return ERR_NOT_IMPLEMENTED; }
int no_out(sysInfo *, int *) { return ERR_NOT_IMPLEMENTED; }
int no_rec(sysInfo *) { return ERR_NOT_IMPLEMENTED; }
int no_ids(sysInfo *, std::uint8_t *, int *) { return ERR_NOT_IMPLEMENTED; }
int no_rate(sysInfo *, int, int) { return ERR_NOT_IMPLEMENTED; }
int no_gains(sysInfo *, const int *, int) { return ERR_NOT_IMPLEMENTED; }
int no_motion(sysInfo *, int, double *, double *) { return ERR_NOT_IMPLEMENTED; }

// Replaces every null operation with the matching stub, so callers of backend() can call any
// operation without a null check; operations already set are kept as given.
Backend filled(Backend b) {
  if (b.load == nullptr) b.load = no_load;
  if (b.start == nullptr) b.start = no_slot;
  if (b.done == nullptr) b.done = no_out;
  if (b.remove == nullptr) b.remove = no_slot;
  if (b.wait_timed_out == nullptr) b.wait_timed_out = no_rec;
  if (b.slot_count == nullptr) b.slot_count = no_out;
  if (b.loaded_ids == nullptr) b.loaded_ids = no_ids;
  if (b.set_update_rate == nullptr) b.set_update_rate = no_rate;
  if (b.set_gains == nullptr) b.set_gains = no_gains;
  if (b.keeps_own_ramps == nullptr) b.keeps_own_ramps = no_out;
  if (b.profile_motion == nullptr) b.profile_motion = no_motion;
  return b;
}

// ---- the serial instrument boards -------------------------------------------

// Board IO address written with 0xFF to stop a ramp that did not end in time.
constexpr int kRampStopAddress = 4240;
constexpr int kRampStopValue = 255;

// Header, samples in pieces (a failed piece is sent once more), then the
// completion in every case; on failure the slot is deleted again.
int serial_load(sysInfo *rec, int slot, const RampLoad &r) {
  // A zero-point ramp needs no sample pointer; a negative count, or a nonzero count without
  // samples, is rejected before anything reaches the board.
  if (r.nPoints < 0 || (r.nPoints > 0 && r.samples == nullptr)) return ERR_INVALID_PARAM;
  // Only the low byte of the ramp ID goes into the header, the same byte loaded_ids later reports
  // for the slot.
  const uz_ramp_header h{r.rampId & 0xFF, r.polar,         r.nPoints,   r.offset,
                         r.trigStartAddr, r.trigEndAddr,   r.updateRate};
  int rc = uz_ramp_load(rec, slot, &h);
  // Samples go out in pieces of at most kDownloadPiece, so 1100 points are sent as 512, 512 and
  // 76; the loop stops at the first piece whose resend also fails.
  for (int at = 0; rc == 0 && at < r.nPoints; at += kDownloadPiece) {
    const int n = std::min(kDownloadPiece, r.nPoints - at);
    int result = 0;
    rc = uz_ramp_data(rec, n, r.samples + at, &result);
    if (rc != 0) rc = uz_ramp_data(rec, n, r.samples + at, &result);
  }
  // Completion is sent even after a failed header or piece, but its status becomes the result only
  // when every earlier step succeeded, so the first error is the one returned.
  const int done = uz_ramp_complete(rec);
  if (rc == 0) rc = done;
  if (rc != 0) uz_ramp_delete(rec, slot);
  return rc;
}

int serial_start(sysInfo *rec, int slot) { return uz_ramp_start(rec, slot); }

int serial_done(sysInfo *rec, int *done) {
  if (done == nullptr) return ERR_INVALID_PARAM;
  int idle = 0;
  const int rc = uz_ramp_idle(rec, &idle);
  // *done is left untouched when the idle query fails; any nonzero idle value is reported as 1.
  if (rc == 0) *done = idle != 0 ? 1 : 0;
  return rc;
}

int serial_remove(sysInfo *rec, int slot) { return uz_ramp_delete(rec, slot); }

int serial_timed_out(sysInfo *rec) { return uz_write_io(rec, kRampStopAddress, kRampStopValue); }

int serial_slots(sysInfo *rec, int *count) {
  if (rec == nullptr || count == nullptr) return ERR_INVALID_PARAM;
  // The slot count depends only on board type: 12 on XRHX and FTP, 4 on HLX and ARV; any other
  // board has no serial ramp slots.
  switch (rec->instrBdType) {
    case SB_BOARD_XRHX:
    case SB_BOARD_FTP: *count = 12; return 0;
    case SB_BOARD_HLX:
    case SB_BOARD_ARV: *count = 4; return 0;
    default: return ERR_WRONG_INSTR_BOARD;
  }
}

int serial_loaded_ids(sysInfo *rec, std::uint8_t *ids, int *count) {
  if (rec == nullptr || ids == nullptr || count == nullptr) return ERR_INVALID_PARAM;
  int slots = 0;
  int rc = serial_slots(rec, &slots);
  if (rc != 0) return rc;
  // The status request fills a fixed-size buffer; the count is capped to that size so the copy
  // into ids never reads past it.
  std::uint8_t buffer[UZ_RAMP_REQUEST_BYTES];
  rc = uz_ramp_request(rec, buffer);
  if (rc != 0) return rc;
  slots = std::min(slots, static_cast<int>(UZ_RAMP_REQUEST_BYTES));
  std::copy(buffer, buffer + slots, ids);
  *count = slots;
  return 0;
}

// Board software above this version takes a new update rate for a loaded
// ramp (XRHX and FTP only).
constexpr int kUpdateRateSinceVersion = 12;

int serial_update_rate(sysInfo *rec, int slot, int updateRate) {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Only XRHX and FTP boards with board software version at least kUpdateRateSinceVersion take the
  // command; every other case answers ERR_NOT_IMPLEMENTED, which the registry answers by unloading
  // the ramp.
  const bool wide = rec->instrBdType == SB_BOARD_XRHX || rec->instrBdType == SB_BOARD_FTP;
  if (!wide || rec->instrBdSwVersion < kUpdateRateSinceVersion) return ERR_NOT_IMPLEMENTED;
  int result = 0;
  return uz_ramp_updaterate(rec, slot, updateRate, &result);
}

// The three channel gains of the triple-PZT drive.
int serial_gains(sysInfo *rec, const int *gains, int n) {
  if (gains == nullptr || n < 1 || n > 3) return ERR_INVALID_PARAM;
  // Missing gains are taken from the first: n = 1 sends gains[0] on all three channels, n = 2
  // sends gains[0], gains[1], gains[0].
  int g[3] = {gains[0], gains[0], gains[0]};
  for (int i = 1; i < n; ++i) g[i] = gains[i];
  return uz_pzt3_ramp(rec, g[0], g[1], g[2]);
}

// ---- the table ---------------------------------------------------------------

struct Table {
  // Guards entries; register_backend, backend and reset_backends each take it.
  std::mutex m;
  std::array<Backend, kBackendKinds> entries;
  // reset first makes every entry all stubs, then installs the serial-board entry, so the Dorn and
  // CAN entries answer ERR_NOT_IMPLEMENTED until registered.
  Table() { reset(); }
  void reset() {
    entries.fill(filled(Backend{}));
    entries[static_cast<int>(BackendKind::serial_board)] = filled(serial_board_backend());
  }
};

Table &table() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe,
  // so the table exists before any register or lookup.
  static Table t;
  return t;
}

// ---- the Dorn board -----------------------------------------------------------

// The Dorn board plays one ramp at a time from what was loaded last: a load
// hands over the PMI gain, update rate and samples, a start plays it; the
// slot number only matters to the registry's books. A hardware status other
// than 0 is ERR_HW_FAIL.
constexpr int kDornSlots = 4;

// The slot is only range-checked against kDornSlots and never passed to the hardware; polar,
// offset and the trigger addresses of the load are not passed either.
int dorn_load(sysInfo *, int slot, const RampLoad &r) {
  if (slot < 0 || slot >= kDornSlots || r.nPoints < 0 || (r.nPoints > 0 && r.samples == nullptr))
    return ERR_INVALID_PARAM;
  const dorn_hw_ops hw = instr::dorn_hw();
  // Any nonzero hardware status becomes ERR_HW_FAIL, so the hardware's own code does not reach the
  // caller.
  return hw.ramp_load(hw.user, r.gain, r.updateRate, r.nPoints, r.samples) == 0 ? 0 : ERR_HW_FAIL;
}

int dorn_start(sysInfo *, int slot) {
  if (slot < 0 || slot >= kDornSlots) return ERR_INVALID_PARAM;
  const dorn_hw_ops hw = instr::dorn_hw();
  return hw.ramp_start(hw.user) == 0 ? 0 : ERR_HW_FAIL;
}

int dorn_done(sysInfo *, int *done) {
  if (done == nullptr) return ERR_INVALID_PARAM;
  const dorn_hw_ops hw = instr::dorn_hw();
  int32_t flag = 0;
  // *done is written only after a successful read of the flag.
  if (hw.ramp_done(hw.user, &flag) != 0) return ERR_HW_FAIL;
  *done = flag != 0 ? 1 : 0;
  return 0;
}

int dorn_slots(sysInfo *, int *count) {
  if (count == nullptr) return ERR_INVALID_PARAM;
  *count = kDornSlots;
  return 0;
}

// Guards the array index, so an enum value cast from an out-of-range integer is rejected here.
bool valid(BackendKind kind) {
  const int k = static_cast<int>(kind);
  return k >= 0 && k < kBackendKinds;
}

}  // namespace

// keeps_own_ramps and profile_motion stay null; filled() turns them into ERR_NOT_IMPLEMENTED stubs
// when the entry enters the table.
Backend serial_board_backend() {
  Backend b;
  b.load = serial_load;
  b.start = serial_start;
  b.done = serial_done;
  b.remove = serial_remove;
  b.wait_timed_out = serial_timed_out;
  b.slot_count = serial_slots;
  b.loaded_ids = serial_loaded_ids;
  b.set_update_rate = serial_update_rate;
  b.set_gains = serial_gains;
  return b;
}

// Only load, start, done and slot_count are set; remove, wait_timed_out, loaded_ids,
// set_update_rate and set_gains answer ERR_NOT_IMPLEMENTED once filled.
Backend dorn_backend() {
  Backend b;
  b.load = dorn_load;
  b.start = dorn_start;
  b.done = dorn_done;
  b.slot_count = dorn_slots;
  return b;
}

int register_backend(BackendKind kind, const Backend &ops) {
  if (!valid(kind)) return ERR_INVALID_PARAM;
  Table &t = table();
  const std::lock_guard<std::mutex> lock(t.m);
  // Registering a kind again replaces its whole entry; null operations become stubs rather than
  // keeping the previous ones.
  t.entries[static_cast<int>(kind)] = filled(ops);
  return 0;
}

Backend backend(BackendKind kind) {
  // An invalid kind yields an all-stub entry rather than an error, so every call on it answers
  // ERR_NOT_IMPLEMENTED.
  if (!valid(kind)) return filled(Backend{});
  Table &t = table();
  const std::lock_guard<std::mutex> lock(t.m);
  // Returns a copy taken under the lock, so a later register_backend does not change an entry a
  // caller already holds.
  return t.entries[static_cast<int>(kind)];
}

void reset_backends() {
  Table &t = table();
  const std::lock_guard<std::mutex> lock(t.m);
  t.reset();
}

int backend_kind(const sysInfo *rec, BackendKind *kind) {
  if (rec == nullptr || kind == nullptr) return ERR_INVALID_PARAM;
  // The kind depends on board type alone; CAN is returned even while no CAN entry is registered,
  // and its operations then answer ERR_NOT_IMPLEMENTED.
  switch (rec->instrBdType) {
    case SB_BOARD_XRHX:
    case SB_BOARD_HLX:
    case SB_BOARD_ARV:
    case SB_BOARD_FTP: *kind = BackendKind::serial_board; return 0;
    case SB_BOARD_DORN: *kind = BackendKind::dorn; return 0;
    case SB_BOARD_CAN: *kind = BackendKind::can; return 0;
    default: return ERR_WRONG_INSTR_BOARD;
  }
}

}  // namespace quem::ramp
