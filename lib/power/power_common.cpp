/*
 * Shared power-on helpers: a lazily created inst_state hung on the record, the serial boards'
 * start sequence, the ramp and PIFOC drive steps, and timestamped on and off messages. Two
 * exported functions are also here: the scanner-kind query and the release of the state.
 * common_start closes and reopens the board link, so it has to come before any other board command
 * in a power-on. inst_free_state undoes state_of: it closes the temperature sensor port and
 * deletes the state.
 */
#include "power/power_common.h"

#include <ctime>
#include <new>

#include "core/boundary.h"
#include "core/format.h"
#include "platform/clock.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/poweron.h"
#include "quem/ramp.h"
#include "quem/sysutil.h"
#include "quem/tempsensor.h"

namespace quem::power {

inst_state &state_of(sysInfo &rec) {
  // The state is created on first use and kept until inst_free_state deletes it.
  if (rec.instState == nullptr) rec.instState = new inst_state();
  return *rec.instState;
}

void set_scanner_kind(sysInfo &rec, int kind) { rec.scannerKind = kind; }

std::string calendar_text(std::int64_t seconds) {
  static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
    return "\n";
  // tm_year counts from 1900, so a tm_year of 111 prints 2011, giving for example "Fri Jul 08
  // 14:03:59 2011" followed by a newline.
  return quem::format("%s %s %02d %02d:%02d:%02d %d\n", kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

namespace {
void print_at(const char *what) {
  std::int64_t now = 0;
  u_time_now(&now, nullptr);
  u_print("Instrument %s at %d %s", what, static_cast<int>(now), calendar_text(now).c_str());
}
}  // namespace

void print_on() { print_at("on"); }
void print_off() { print_at("off"); }

bool pifoc_system(const sysInfo &rec) {
  switch (rec.sysType) {
    case 5: case 7: case 11: case 13: case 20: return true;
    default: return false;
  }
}

void close_link(sysInfo &rec) {
  if (rec.instrBdLink.handle != INVALID_HANDLE_VALUE) ur_closeUZ(&rec.instrBdLink.handle);
}

int common_start(sysInfo &rec) {
  close_link(rec);
  int rc = ur_initUZ(&rec);
  // The link is cleared only after initialisation succeeds. The first failure of the two is
  // returned.
  if (rc == 0) rc = ur_clearUZ(&rec.instrBdLink.handle);
  if (rc != 0) return rc;
  int error_byte = 0;
  rc = uz_syserr_read(&rec, &error_byte);
  if (rc != 0) return rc;
  // A nonzero pending error byte is turned into a board error code by uz_board_error, and the
  // start stops there.
  if (error_byte != 0) return uz_board_error(error_byte, rec.instrBdType, 1);
  rc = uz_check_eeprom(&rec, 1);
  if (rc != 0) return rc;
  int version = 0;
  rc = uz_sw_version(&rec, &version);
  // The version is stored only when the read succeeds, narrowed to one byte.
  if (rc == 0) rec.instrBdSwVersion = static_cast<std::uint8_t>(version);
  return rc;
}

int build_ramps(sysInfo &rec) {
  const int rc = rr_get_ramp_info(&rec);
  // Missing ramp information does not stop a power-on. Any other failure does.
  return rc == ERR_NO_RAMP_INFO ? 0 : rc;
}

int reset_pifoc_drive(sysInfo &rec) { return uz_pifoc_level(&rec, 0); }

void wait_pzt_power() { platform::clock().sleep(1000 * platform::kNanosPerMilli); }

}  // namespace quem::power

int inst_get_scanner_kind(const sysInfo *rec, int *kind) try {
  if (rec == nullptr || kind == nullptr) return ERR_INVALID_PARAM;
  *kind = rec->scannerKind;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void inst_free_state(sysInfo *rec) try {
  if (rec == nullptr || rec->instState == nullptr) return;
  // The sensor port is closed before the state is deleted, because the handle lives only in the
  // state.
  if (rec->instState->tempSensor != INVALID_HANDLE_VALUE) temp_comm_close(&rec->instState->tempSensor);
  delete rec->instState;
  rec->instState = nullptr;
} QUEM_CATCH_VOID
