// Grabbing, reading frames and on-board results, stopping, the on-board
// start (optionally on its own thread), display commands and the device
// queries of the live part.
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "acq/manager.h"
#include "acq/sizes.h"
#include "core/boundary.h"
#include "platform/clock.h"
#include "quem/can.h"
#include "quem/errors.h"
#include "quem/lightlevel.h"
#include "quem/instrcmd.h"

using namespace quem::acq;

// A thread handle from pl_onboard_start. result holds the onboard start's return code once the
// thread finishes, and pl_onboard_join reads it and frees the handle.
struct acq_thread {
  std::thread thread;
  int result = 0;
};

namespace quem::acq {

// Turns a time f into an exponent and mantissa code: K is the whole part of log2(f / (32·kTick))
// and m is the rounded remainder above 32. For example, f = 0.02 gives log2(59.92) = 5.9, so K =
// 5, m = 0.02 / (32·kTick) − 32 = 27.9, rounded to 28, and the code is 5·32 + 28 = 188.
// Non-positive or NaN f gives 0.
int exposure_code(double f) {
  if (std::isnan(f) || !(f > 0)) return 0;
  constexpr double kTick = 1.043e-5;
  double k = (std::log10(f) - std::log10(32 * kTick)) / std::log10(2.0);
  // A value of k below 1 is forced to K = 0, so small times are coded as f / kTick − 32 alone.
  if (k < 1) k = 0;
  double big_k = std::trunc(std::min(k, 1000.0));
  double m = f / (std::pow(2.0, big_k) * kTick) - 32;
  double code = big_k * 32 + std::trunc(m + 0.5);
  return clamp_int16(code);
}

int send_exposure(sysInfo *rec, double f) {
  int code = exposure_code(f);
  // Only the low 8 bits of the code are sent. The shutter is switched on only after the output
  // value has been accepted.
  if (int rc = uz_shutter_output(rec, code & 0xFF); rc != 0) return rc;
  return uz_shutter_state(rec, 1);
}

}  // namespace quem::acq

namespace {

constexpr int kBoardArv = 6;

// The read of a frame into `fb`, kinds 2 and 3; the caller holds what lock it
// needs.
int read_frame(sysInfo *rec, frame_buffer *fb, int kind, int frame, int timeout_ms, const char *name) {
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  acq_read_request request{};
  request.kind = kind;
  if (kind == ACQ_READ_GRABBED) request.frame = frame;
  request.timeoutMs = timeout_ms;
  request.x = fb->stored.x;
  request.y = fb->stored.y;
  request.width = fb->stored.width;
  request.height = fb->stored.height;
  request.one = 1;
  request.dest = fb->matrix;
  // A non-zero return from ReadDevice means success. On failure the device error code is used, or
  // ERR_ACQ_READ when that code is 0.
  if (a->ReadDevice(&request) != 0) return 0;
  u_print_timed("%s: error reading device\n", name);
  int code = acq_error();
  if (code == 0) code = ERR_ACQ_READ;
  // A timeout also re-enables the pi trigger configuration before the error is returned.
  if (code == ERR_ACQ_TIMEOUT) can_enable_pi_trigger_config(rec);
  return code;
}

// Serialises a copy through the copy lock; signalled again on every path.
class CopyLock {
 public:
  // The constructor waits on the module's copy lock event and the destructor sets it again, so an
  // early return also releases the lock. With no event present, valid() is false and nothing is
  // waited on or set.
  CopyLock() : event_(module().copy_lock.get()) {
    if (event_ != nullptr) event_->wait(-1);
  }
  ~CopyLock() {
    if (event_ != nullptr) event_->set();
  }
  bool valid() const { return event_ != nullptr; }
  CopyLock(const CopyLock &) = delete;
  CopyLock &operator=(const CopyLock &) = delete;

 private:
  quem::platform::Event *event_;
};

int onboard_start_now(int count, wn_window window) {
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  acq_start_request request{};
  request.command = ACQ_START_ONBOARD;
  request.count = count;
  request.value = 0;
  request.x = window.x;
  request.y = window.y;
  request.width = window.width;
  request.height = window.height;
  // A non-zero return from AcquireStart means success; otherwise the device error code is
  // returned.
  if (a->AcquireStart(&request) != 0) return 0;
  return acq_error();
}

}  // namespace

// Requires an open mode (openModeId non-zero). The measurement mode is set up, then count frames
// are requested with value passed through unchanged.
int pl_grab_frames(sysInfo *rec, int count, int value) try {
  static const char *kName = "pl_grab_frames";
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return ERR_INVALID_PARAM;
  const DeviceApi *a = api();
  if (a == nullptr || st->openModeId == 0) {
    u_print_timed("%s: acquisition device not open for grabbing\n", kName);
    return ERR_ACQ_DEVICE_CLOSE;
  }
  if (int code = pl_mode_setup(rec, 0); code != 0) return code;
  if (rec->instrBdType == kBoardArv) {
    double period = 0;
    // On this board the measured integration period, in milliseconds, is written back and also
    // sent to the shutter in seconds. For example, 20 ms becomes 0.02 s, exposure code 188.
    if (query(a->AcqInputModeQuery, "MEAS INTEGRATION PERIOD", period) && period != 0) {
      a->AcqDeviceSet("INTEGRATION PERIOD", &period);
      if (int code = send_exposure(rec, 0.001 * period); code != 0) return code;
    } else {
      u_print_timed("%s: integration period cannot be set\n", kName);
    }
  }
  acq_start_request request{};
  request.command = ACQ_START_GRAB;
  request.count = count;
  request.value = value;
  // A grab start failure reports library_error, whereas the onboard start reports acq_error.
  if (a->AcquireStart(&request) == 0) return library_error();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_copy_fb(sysInfo *rec, frame_buffer *fb) try {
  static const char *kName = "pl_copy_fb";
  if (fb == nullptr) return ERR_INVALID_PARAM;
  // The lock is taken before anything is read and held until the function returns.
  CopyLock lock;
  if (!lock.valid()) return ERR_ACQ_DEVICE_CLOSE;
  // Only a single-bucket buffer can be filled, because read_frame writes the one stored rectangle
  // to fb->matrix.
  if (fb->n_buckets >= 2) {
    u_print_timed("%s: only one frame copy allowed\n", kName);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  return read_frame(rec, fb, ACQ_READ_LIVE, 0, 1000, kName);
} QUEM_CATCH(ERR_NO_MEM)

int pl_copy_frame(sysInfo *rec, frame_buffer *fb, int frame, double seconds) try {
  static const char *kName = "pl_copy_frame";
  if (frame < -1) {
    u_print_timed("%s: invalid frame number = %d\n", kName, frame);
    return ERR_PARAM_OUT_OF_RANGE;
  }
  if (fb == nullptr) return ERR_INVALID_PARAM;
  // Also under the copy lock, so a host copy never overlaps the gain thread's.
  CopyLock lock;
  if (!lock.valid()) return ERR_ACQ_DEVICE_CLOSE;
  // The timeout is in milliseconds, e.g. 1.0 s becomes 1000. A NaN timeout becomes 0.
  int timeout = std::isnan(seconds) ? 0 : clamp_int32(seconds * 1000);
  // Frame -1 reads the live buffer; frames 0 and above read that grabbed frame.
  return read_frame(rec, fb, frame == -1 ? ACQ_READ_LIVE : ACQ_READ_GRABBED, frame, timeout, kName);
} QUEM_CATCH(ERR_NO_MEM)

int pl_read_onboard_result(sysInfo *rec, acq_read_request *request) try {
  (void)rec;
  // Only the three onboard result kinds may be read here; the request is passed to the device as
  // given.
  if (request == nullptr || request->kind < ACQ_READ_ONBOARD5 || request->kind > ACQ_READ_ONBOARD7)
    return ERR_INVALID_PARAM;
  const DeviceApi *a = api();
  if (a == nullptr) return ERR_ACQ_DEVICE_CLOSE;
  if (a->ReadDevice(request) != 0) return 0;
  u_print_timed("%s: error reading device\n", "pl_read_onboard_result");
  int code = acq_error();
  return code != 0 ? code : ERR_ACQ_READ;
} QUEM_CATCH(ERR_NO_MEM)

namespace {
// Only the window's size is put into the request; its position is not used.
int onboard_result(sysInfo *rec, int kind, const wn_window *window, void *dest, int timeout_ms) {
  if (window == nullptr) return ERR_INVALID_PARAM;
  acq_read_request request{};
  request.kind = kind;
  request.timeoutMs = timeout_ms;
  request.width = window->width;
  request.height = window->height;
  request.dest = dest;
  return pl_read_onboard_result(rec, &request);
}
}  // namespace

int pl_onboard_result5(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs) try {
  return onboard_result(rec, ACQ_READ_ONBOARD5, window, dest, timeoutMs);
} QUEM_CATCH(ERR_NO_MEM)
int pl_onboard_result6(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs) try {
  return onboard_result(rec, ACQ_READ_ONBOARD6, window, dest, timeoutMs);
} QUEM_CATCH(ERR_NO_MEM)
int pl_onboard_result7(sysInfo *rec, const wn_window *window, void *dest, int timeoutMs) try {
  return onboard_result(rec, ACQ_READ_ONBOARD7, window, dest, timeoutMs);
} QUEM_CATCH(ERR_NO_MEM)

int pl_onboard_start(sysInfo *rec, int reserved, int count, const wn_window *window,
                     acq_thread **thread) try {
  (void)rec;
  (void)reserved;
  if (thread != nullptr) *thread = nullptr;
  // The onboard process has to be enabled and a window given. *thread is cleared first, so it is
  // null on every failure.
  if (module().onboard_proc.load() == 0 || window == nullptr) return ERR_INVALID_PARAM;
  // The window is captured by value, so the caller's window need not outlive the thread.
  wn_window copy = *window;  // handed over before the thread starts
  // Without a handle pointer the start runs synchronously and its code is returned.
  if (thread == nullptr) return onboard_start_now(count, copy);
  auto *handle = new (std::nothrow) acq_thread;
  if (handle == nullptr) return ERR_INVALID_PARAM;
  try {
    // The caller owns the returned handle and must pass it to pl_onboard_join, which frees it.
    handle->thread = quem::platform::participant_thread(
        [handle, count, copy] { handle->result = onboard_start_now(count, copy); });
  } catch (const std::system_error &) {
    delete handle;
    return ERR_INVALID_PARAM;
  }
  *thread = handle;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int pl_onboard_join(acq_thread *thread) try {
  if (thread == nullptr) return ERR_INVALID_PARAM;
  // Blocks until the thread has finished, then returns the start's code. The handle is deleted and
  // must not be used again.
  quem::platform::join_thread(thread->thread);
  int result = thread->result;
  delete thread;
  return result;
} QUEM_CATCH(ERR_NO_MEM)

void pl_stop(sysInfo *rec) try {
  // Gain control is stopped before acquisition, so it never keeps working on a stopped device.
  can_agc_stop(rec);
  if (const DeviceApi *a = api()) a->AcquireStop();
  // On this board the shutter is switched off as well.
  if (rec != nullptr && rec->instrBdType == kBoardArv) uz_shutter_state(rec, 0);
} QUEM_CATCH_VOID

int pl_abort(sysInfo *rec) try {
  // An error from stopping gain control is returned before acquisition is stopped. Having no
  // device API counts as success.
  if (int code = can_agc_stop(rec); code != 0) return code;
  const DeviceApi *a = api();
  if (a == nullptr) return 0;
  if (a->AcquireStop() == 0) return acq_error();
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

// --- display commands ---------------------------------------------------------

void pl_graphics_command(const acq_graphics_command *block) try {
  const DeviceApi *a = api();
  if (a != nullptr && block != nullptr) a->AcqDeviceSet("GRAPHICS COMMAND", block);
} QUEM_CATCH_VOID

void pl_graphics_mode(int value) try {
  acq_graphics_command block{};
  block.word[0] = 10;
  block.word[12] = value;
  pl_graphics_command(&block);
} QUEM_CATCH_VOID

sysInfo *pl_display_rect(sysInfo *rec, const wn_window *window) try {
  if (window == nullptr) return rec;
  acq_graphics_command block{};
  block.word[0] = 9;
  block.word[1] = window->x;
  block.word[2] = window->y;
  block.word[3] = window->width;
  block.word[4] = window->height;
  block.word[8] = 1;
  block.word[9] = 2;
  block.word[10] = 0;
  block.word[11] = 1;
  pl_graphics_command(&block);
  // Sending a display rectangle also clears the overlay flag.
  if (acq_state *st = acq_state_of(rec)) st->overlayFlag = 0;
  return rec;
} QUEM_CATCH(rec)

void pl_display_size(sysInfo *rec, acq_size *size) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr || size == nullptr) return;
  *size = (st->displayType & 2) != 0 ? st->maxDisplaySize : st->measSize;
} QUEM_CATCH_VOID

sysInfo *pl_display_full(sysInfo *rec) try {
  acq_size size{0, 0};
  pl_display_size(rec, &size);
  wn_window window{0, 0, size.width, size.height};
  return pl_display_rect(rec, &window);
} QUEM_CATCH(rec)

int pl_display_portrait(sysInfo *rec) try {
  acq_state *st = acq_state_of(rec);
  // Portrait means the maximum display is narrower than it is tall, and this only counts when bit
  // 2 of displayType is set.
  return st != nullptr && (st->displayType & 2) != 0 &&
                 st->maxDisplaySize.width < st->maxDisplaySize.height
             ? 1
             : 0;
} QUEM_CATCH(0)

int pl_invert_xy(void) try {
  const DeviceApi *a = api();
  double v = 0;
  return a != nullptr && query(a->AcqInputDeviceQuery, "INVERTXY", v) && v > 0 ? 1 : 0;
} QUEM_CATCH(0)

int pl_rate_has_multiple_res(sysInfo *rec, double rate) try {
  acq_state *st = acq_state_of(rec);
  if (st == nullptr) return 0;
  int first_bits = -1;
  // The scan stops at the first mode with a zero rate.
  for (int i = 0; i < ACQ_MAX_MODES && st->modeRate[i] != 0; ++i) {
    // Rates match when they are within 1 of each other. For example, modes at 30 and 30.5 with 8
    // and 10 bits, checked against rate 30, give 1.
    if (!(std::fabs(st->modeRate[i] - rate) < 1)) continue;
    if (first_bits < 0)
      first_bits = st->modeBits[i];
    else if (st->modeBits[i] != 0 && st->modeBits[i] != first_bits)
      return 1;
  }
  return 0;
} QUEM_CATCH(0)
