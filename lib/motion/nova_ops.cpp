// Building blocks of the serial motion controller's operations.
#include "motion/nova_ops.h"

#include <cmath>
#include <limits>

#include "core/format.h"
#include "quem/errors.h"

namespace quem::motion {
namespace {

constexpr int kStatusAttempts = 5;
constexpr int kHomeRounds = 100;
constexpr platform::Nanos kMs = platform::kNanosPerMilli;
constexpr platform::Nanos kHomeRoundPause = 500 * kMs;
constexpr platform::Nanos kStopSettle = 250 * kMs;
constexpr platform::Nanos kZPollInterval = platform::kNanosPerSecond;
// The controller's error number for a stop on the limit signal.
constexpr std::uint16_t kErrLimitSignal = 18;
// The MV distance sent so that the Z stage runs until its limit stops it.
constexpr std::int32_t kDriveSteps = 0xFFFFFF;
// The base of the ZH target, which the profile's direction offsets up or down.
constexpr std::int32_t kZHomeOrigin = 0x7FFFFF;
// One over 25.4.
constexpr double kInchesPerMm = 0.03937007874015748;

// The ST result is ignored, and 250 ms pass before the caller goes on.
void stop_axis(NovaLink &link, std::uint16_t axis) {
  // Best effort: the failure that brought us here is the one reported.
  (void)link.send_command(cmd_axis("ST", axis));
  platform::clock().sleep(kStopSettle);
}

// Both bounds are inclusive.
bool in(long v, long lo, long hi) { return v >= lo && v <= hi; }

}  // namespace

// For example "RS" gives "RS ".
std::string cmd_plain(std::string_view code) { return std::string(code) + " "; }

// The %.2s format takes at most two characters of the code; ("HS", 3) gives "HS 3 ". The copy into
// a std::string supplies the terminating NUL that %s needs.
std::string cmd_axis(std::string_view code, std::uint16_t axis) {
  return quem::format("%.2s %hu ", std::string(code).c_str(), axis);
}

std::string cmd_axis_value(std::string_view code, std::uint16_t axis, std::uint16_t value) {
  return quem::format("%.2s %hu %hu ", std::string(code).c_str(), axis, value);
}

// Unlike the other command texts, this one has no trailing blank; (2, 0xFFFFFF) gives "MV 2
// 16777215".
std::string cmd_move(std::uint16_t axis, std::int32_t steps) { return quem::format("MV %hu %d", axis, steps); }

std::string cmd_z_home(std::int32_t target) { return quem::format("ZH %d", target); }

// The size is tested first, so 4 minus the size cannot wrap. "F1" gives "FK   F1 ", and an empty
// label gives four blanks.
bool cmd_fkey_label(std::string_view label, std::string &out) {
  if (label.size() > 4 || label.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  out = "FK " + std::string(4 - label.size(), ' ') + std::string(label) + " ";
  return true;
}

// Core index 8 becomes 6; 9 becomes kWireAllAxes + 1, which equals kWireController, but only when
// controller is set. For example, 9 without controller gives ERR_MC_INVALID_AXIS.
int wire_axis(int axis, bool controller, std::uint16_t &out) {
  if (axis >= 0 && axis < kNovaAxes) {
    out = static_cast<std::uint16_t>(axis);
    return 0;
  }
  if (axis == kCoreAllAxes) {
    out = kWireAllAxes;
    return 0;
  }
  if (controller && axis == kCoreController) {
    out = kWireAllAxes + 1;
    return 0;
  }
  return ERR_MC_INVALID_AXIS;
}

// A null name is opened as an empty string. ERR_CANT_OPEN_SERIAL leaves nothing to close; any
// other failure, such as a failed sio_init, closes the opened handle. In both cases the link is
// left without a handle.
int open_port(NovaLink &link, const char *name, quem_handle &handle) {
  if (handle != INVALID_HANDLE_VALUE) close_port(link, handle);
  const char *port = name != nullptr ? name : "";
  int rc = sio_open(port, &handle);
  if (rc == 0) rc = sio_init(handle, nullptr, 0);
  if (rc != 0) {
    u_print("mc_open_comm_nova() error opening %s err=%d\n", port, rc);
    if (rc != ERR_CANT_OPEN_SERIAL && handle != INVALID_HANDLE_VALUE) sio_close(&handle);
    handle = INVALID_HANDLE_VALUE;
    link.set_handle(INVALID_HANDLE_VALUE);
    return ERR_MC_COMM;
  }
  link.set_handle(handle);
  return 0;
}

// The link drops the handle before it is closed, and set_handle waits for the link's lock, so no
// later transaction on the link uses the closed handle.
int close_port(NovaLink &link, quem_handle &handle) {
  link.set_handle(INVALID_HANDLE_VALUE);
  return sio_close(&handle);
}

// The lock is taken for each attempt and released during the settle pause, so other threads can
// run transactions between attempts. Holding it across RS and its reply keeps the reply paired
// with this command. Send, read and parse failures are all retried, which makes at most four
// pauses.
int query_status(NovaLink &link, platform::Nanos settle, AxisWords &out) {
  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    if (attempt > 0) {
      platform::clock().sleep(settle);
      u_print("mc_get_status_nova retry\n");
    }
    auto hold = link.lock();
    int rc = link.send_command(cmd_plain("RS"));
    if (rc != 0) {
      u_print("mc_get_status_nova: send error %d\n", rc);
      continue;
    }
    std::string reply;
    rc = link.read_reply(ReadMode::reply, "RS", reply);
    if (rc == 0) rc = parse_axis_words(reply, "RS", out);
    if (rc != 0) {
      u_print("mc_get_status_nova: recv error %d\n", rc);
      continue;
    }
    return 0;
  }
  u_print("mc_get_status_nova failed: %s\n", err_name(ERR_MC_CANT_GET_STATUS));
  return ERR_MC_CANT_GET_STATUS;
}

// Unlike query_status, RE is tried only once.
int query_errors(NovaLink &link, AxisWords &out) {
  std::string reply;
  int rc = link.query(cmd_plain("RE"), "RE", reply);
  if (rc == 0) rc = parse_axis_words(reply, "RE", out);
  if (rc != 0) u_print("mc_get_error_nova() failed - %s\n", err_name(rc));
  return rc;
}

// The abort hook is consulted after every read, whatever the read returned, so a valid reply is
// dropped when an abort is asked for. The 500 ms pause also comes before a final reply is
// returned. Each read waits as long as the port's current time-outs allow.
int wait_for_home(NovaLink &link, std::uint16_t axis, const AbortHook &abort) {
  for (int round = 0; round < kHomeRounds; ++round) {
    std::string reply;
    const int rc = link.read_reply(ReadMode::reply, "FH", reply);
    if (abort && abort()) {
      stop_axis(link, axis);
      return ERR_RIZEVAZA_ABORTED;
    }
    platform::clock().sleep(kHomeRoundPause);
    if (rc == ERR_MC_RECV_TIMEOUT) continue;
    if (rc != 0) return rc;
    std::uint16_t got = 0, found = 0;
    if (const int prc = parse_pair(reply, "FH", got, found); prc != 0) return prc;
    if (got != axis) {
      link.flush();
      u_print("mc_find_home_nova failed\n");
      return ERR_MC_MISC;
    }
    return found != 0 ? 0 : ERR_MC_CANT_FIND_HOME;
  }
  stop_axis(link, axis);
  return ERR_MC_CANT_FIND_HOME;
}

// All ranges are inclusive. For example, 52000 gives kNegative5, 655000 gives kPositive1, 685000
// gives kNegativeAny, and 600000 gives nullptr. The fields are home type, other type finds home,
// speed, direction and time limit.
const ZHomeProfile *z_home_profile(long s) {
  static const ZHomeProfile kNegative5{5, false, 56.584576, -1, 120};
  static const ZHomeProfile kPositive5{5, false, 50.0, +1, 120};
  static const ZHomeProfile kPositive1{1, true, 812.7616, +1, 200};
  static const ZHomeProfile kNegativeAny{-1, false, 150.0, -1, 120};
  if (in(s, 50000, 52999) || in(s, 501000, 529999)) return &kNegative5;
  if (in(s, 59000, 59999) || in(s, 591000, 599999) || in(s, 73000, 73999) || in(s, 731000, 739999) ||
      in(s, 71000, 71999))
    return &kPositive5;
  if (in(s, 65000, 65999) || in(s, 651000, 659999)) return &kPositive1;
  if (in(s, 680000, 689999)) return &kNegativeAny;
  return nullptr;
}

// The profile is cleared first, so it stays nullptr unless the plan is drive. Worked cases:
// firmware major 1 gives find_home; serial 65500 with home type 2 gives find_home; serial 52000
// with home type 3 gives invalid_config; serial 685000 with any type gives drive.
ZHomePlan plan_z_home(unsigned firmware_major, long serial, int home_type, const ZHomeProfile *&profile) {
  profile = nullptr;
  const ZHomeProfile *p = z_home_profile(serial);
  if (firmware_major <= 1 || p == nullptr) return ZHomePlan::find_home;
  if (p->home_type >= 0 && home_type != p->home_type)
    return p->other_type_finds_home ? ZHomePlan::find_home : ZHomePlan::invalid_config;
  profile = p;
  return ZHomePlan::drive;
}

// Example: kPositive5 with axis_speed 0 and step_scale 100 gives e = 50 * 0.03937 * 100 = 196.85,
// and t = 8388607 + 196.85 = 8388803.85, which the cast truncates to 8388803. The upper bound is
// max + 1, so values in [max, max + 1) still fit after truncation. NaN and infinity are refused.
int z_home_target(const ZHomeProfile &profile, double axis_speed, double step_scale, std::int32_t &target) {
  const double speed = axis_speed > 0 ? axis_speed : profile.speed;
  const double e = speed * kInchesPerMm * step_scale;
  const double t = kZHomeOrigin + profile.direction * e;
  if (!std::isfinite(t) || t < std::numeric_limits<std::int32_t>::min() ||
      t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0)
    return ERR_MC_RANGE;
  target = static_cast<std::int32_t>(t);
  return 0;
}

// Each stage runs only while rc is 0. `axis` must index status and errors. The status loop
// succeeds when z_home_status reports that the axis is not moving. The time limit is checked after
// each status query and before the one-second pause, so it can be overrun by up to a pause plus a
// query. Every failure except an abort is reported as ERR_MC_CANT_FIND_Z_HOME.
int drive_z_home(NovaLink &link, std::uint16_t axis, std::int32_t target, int limit_seconds, platform::Nanos settle,
                 const AbortHook &abort) {
  static constexpr const char *kName = "mc_z_home_nova";
  int rc = link.send_command(cmd_move(axis, kDriveSteps));
  const platform::Nanos start = platform::clock().now();
  const platform::Nanos limit = static_cast<platform::Nanos>(limit_seconds) * platform::kNanosPerSecond;
  while (rc == 0) {
    AxisWords status{};
    rc = query_status(link, settle, status);
    if (rc != 0) break;
    bool moving = false;
    rc = z_home_status(status[axis], moving);
    if (rc != 0 || !moving) break;
    if (abort && abort()) {
      rc = ERR_RIZEVAZA_ABORTED;
      break;
    }
    if (platform::clock().now() - start >= limit) {
      u_print("%s: timeout\n", kName);
      rc = ERR_MC_CANT_FIND_Z_HOME;
      break;
    }
    platform::clock().sleep(kZPollInterval);
  }
  if (rc == 0) {
    AxisWords errors{};
    rc = query_errors(link, errors);
    if (rc == 0 && errors[axis] != kErrLimitSignal) {
      u_print("%s: mcErr != MC_ERR_LIMIT_SIGNAL\n", kName);
      rc = ERR_MC_CANT_FIND_Z_HOME;
    }
  }
  if (rc == 0) {
    std::string reply;
    std::uint16_t result = 0;
    rc = link.query(cmd_z_home(target), "ZH", reply);
    if (rc == 0) rc = parse_z_home(reply, result);
    if (rc == 0 && result != 0) {
      u_print("%s: mcErr != MC_ERR_NO_ERROR\n", kName);
      rc = ERR_MC_CANT_FIND_Z_HOME;
    }
  }
  if (rc == 0) return 0;
  u_print("%s failed: %s\n", kName, err_name(rc));
  stop_axis(link, axis);
  return rc == ERR_RIZEVAZA_ABORTED ? rc : ERR_MC_CANT_FIND_Z_HOME;
}

}  // namespace quem::motion
