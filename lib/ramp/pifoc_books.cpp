// PIFOC books: the process-wide values, the drive level and its settling,
// the scanner mode, and the time model (effective time on, its ageing while
// driven and recovery while off, the gain it predicts).
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "quem/instrcmd.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"

namespace quem::ramp::pifoc {

namespace {

constexpr double kTimeGainLow = 0.8;
constexpr double kTimeGainHigh = 1.15;
// The board software from which the scanner kind can be switched.
constexpr int kKindSwitchVersion = 4;

// A power of ten truncated to a whole number. The power comes from a
// logarithm, so an exact whole result may land a hair below it; a relative
// slack of 1e-9 keeps it whole.
std::int64_t truncated_power(double exponent) {
  const double v = std::pow(10.0, exponent);
  if (!(v < 9.0e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::floor(v * (1.0 + 1e-9)));
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

}  // namespace

Globals &globals() {
  static Globals g;
  return g;
}

void reset_globals() { globals() = Globals{}; }

int check_record(const sysInfo *rec) {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->instrBdType == SB_BOARD_CAN) return ERR_WRONG_INSTR_BOARD;
  if (rec->pifocInfo == nullptr) return ERR_INVALID_PARAM;
  return 0;
}

namespace {
std::string in_ramp_folder(const char *name, int id) {
  const char *dir = u_ramps_dir();
  const std::string folder = dir != nullptr && dir[0] != '\0' ? dir : ".";
  return folder + "/" + quem::format("%s.%d", name, id);
}
}  // namespace

std::string info_path(int id) { return in_ramp_folder("pifoc", id); }
std::string log_path(int id) { return in_ramp_folder("pifoclog", id); }

double time_gain(const pifoc_info &p, double t) { return t <= 0 ? p.factor : p.factor + p.beta * std::log10(t); }

std::int64_t aged_time_on(const pifoc_info &p, std::int64_t time_on, std::int64_t elapsed, bool driven) {
  std::int64_t next = 0;
  if (driven) {
    next = saturating_sum(time_on, elapsed);
  } else if (p.beta > 0) {
    // Where the drive sits on the off curve, then where it gets to.
    const double top = p.factor + 8.0 * p.beta;
    const std::int64_t tau0 = truncated_power((top - time_gain(p, static_cast<double>(time_on))) / p.beta);
    const double g = top - p.beta * std::log10(static_cast<double>(saturating_sum(elapsed, tau0)));
    next = truncated_power((g - p.factor) / p.beta);
  } else {
    next = saturating_sum(time_on, -elapsed);
  }
  return next > 0 ? next : 1;
}

std::int64_t now_seconds() {
  std::int64_t s = 0;
  u_time_now(&s, nullptr);
  return s;
}

double now_double() { return u_time_now_double(); }

std::string date_text() {
  const auto t = static_cast<std::time_t>(now_seconds());
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return "00/00/00 00:00:00";
  // "%m/%d/%y %H:%M:%S", the year in two digits.
  return quem::format("%02d/%02d/%02d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday, parts.tm_year % 100,
                      parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace quem::ramp::pifoc

namespace qp = quem::ramp::pifoc;

int xr_pifoc_set_level(sysInfo *rec, int level, int wait) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (const int rc = uz_pifoc_level(rec, level); rc != 0) return rc;
  rec->pifocInfo->levelTime = qp::now_double();
  return wait != 0 ? xr_pifoc_settle(rec) : 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_settle(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  // In whole microseconds first (the clock's resolution), so that rounding
  // of the seconds does not add a millisecond.
  const auto left_us = std::llround((XR_PIFOC_SETTLE_S - (qp::now_double() - rec->pifocInfo->levelTime)) * 1e6);
  if (left_us > 0) u_sleep_ms(static_cast<uint32_t>((left_us + 999) / 1000));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_set_mode(sysInfo *rec, int kind, int mode) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  pifoc_info &p = *rec->pifocInfo;
  if (kind != rec->scannerKind && rec->instrBdSwVersion >= qp::kKindSwitchVersion) {
    if (rec->scannerKind == 1) {
      if (const int rc = xr_pifoc_set_level(rec, 0, 0); rc != 0) return rc;
      p.level = 0;
      p.mode = 0;
      p.state = -1;
    }
    if (const int rc = uz_pzt_power(rec, 0); rc != 0) return rc;
    if (const int rc = xr_pzt_type(rec, kind); rc != 0) return rc;
    rec->scannerKind = kind;
    if (const int rc = uz_pzt_power(rec, 1); rc != 0) return rc;
  }
  if (kind == 1) {
    const int level = mode == 1 ? p.levelB : mode == 2 ? p.levelU : 0;
    if (const int rc = xr_pifoc_set_level(rec, level, 0); rc != 0) return rc;
    p.level = level;
    p.mode = mode;
    p.state = level >= p.levelB ? 1 : -1;
  }
  if (p.noBooks != 0) return 0;
  if (const int rc = xr_pifoc_update_time_on(rec, 0); rc != 0) return rc;
  return xr_save_pifoc_info(rec);
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_update_time_on(sysInfo *rec, int64_t now) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  pifoc_info &p = *rec->pifocInfo;
  if (now == 0) now = qp::now_seconds();
  const std::int64_t elapsed = now - p.lastUpdate;
  if (elapsed <= 0) return 0;  // no time has passed: nothing to age or recover
  p.timeOn = qp::aged_time_on(p, p.timeOn, elapsed, p.state == 1);
  p.lastUpdate = now;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_update_state(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  pifoc_info &p = *rec->pifocInfo;
  p.state = rec->scannerKind == 1 && p.level >= p.levelB ? 1 : -1;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_pifoc_report_time_on(sysInfo *rec) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  const std::int64_t t = rec->pifocInfo->timeOn;
  const std::int64_t days = t / 86400;
  const auto rest = static_cast<double>(t % 86400);
  const std::string hms = quem::format("%02.0f:%02.0f:%02.0f", std::floor(rest / 3600.0),
                                       std::floor(std::fmod(rest, 3600.0) / 60.0), std::fmod(rest, 60.0));
  u_print("Pifoc effective time on: %lld days, %s (%lld secs)\n", static_cast<long long>(days), hms.c_str(),
          static_cast<long long>(t));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_calc_pifoc_time_gain(sysInfo *rec, double *gain) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (gain == nullptr) return ERR_INVALID_PARAM;
  const pifoc_info &p = *rec->pifocInfo;
  double g = qp::time_gain(p, static_cast<double>(p.timeOn));
  if (g < p.factor) g = p.factor;
  if (!(g >= qp::kTimeGainLow && g <= qp::kTimeGainHigh)) {
    u_print("xr_calc_pifoc_time_gain: gain = %g is out of range [%g,%g]\n", g, qp::kTimeGainLow, qp::kTimeGainHigh);
    *gain = 0;
    return ERR_PIFOC_GAIN;
  }
  *gain = g;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
