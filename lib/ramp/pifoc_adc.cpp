// Reads of the compensation board (its ADC and the compensation values of
// the last ramp), the leakage measurement and its book-keeping.
#include <cstdint>
#include <limits>
#include <string>

#include "core/boundary.h"
#include "core/format.h"
#include "quem/errors.h"
#include "quem/instrbd.h"
#include "quem/instrcmd.h"
#include "quem/sysutil.h"
#include "ramp/pifoc_internal.h"

namespace quem::ramp::pifoc {

namespace {

// Raw ADC words treated as invalid: the largest and smallest signed 24-bit values as 32-bit
// patterns, and the sign bit alone.
constexpr std::uint32_t kOverRange = 0x007FFFFFu;
constexpr std::uint32_t kUnderRange = 0xFF800000u;
constexpr std::uint32_t kNoConversion = 0x80000000u;

// Leakage measurement: ADC channel and integration, and the reads averaged.
constexpr int kLeakageChannel = 2;
constexpr int kLeakageIntegration = 625;
constexpr int kLeakageReads = 10;
// Seconds the drive must have sat at levelB before its leakage is measured.
constexpr double kLeakageSettleS = 60.0;

// Prints a text and writes it to the log.
void report(sysInfo *rec, const std::string &text) {
  u_print("%s", text.c_str());
  append_log(rec, text.c_str());
}

}  // namespace

std::int64_t scale(std::uint32_t raw, int shift) {
  // The raw word is read as signed 32-bit and rescaled to the scale of a shift of 4: shift 2
  // multiplies by 4, shift 6 shifts right by 2, flooring toward minus infinity; the right shift is
  // capped at 63.
  const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
  const int left = 4 - shift;
  if (left >= 0) return value * (std::int64_t{1} << left);
  const int right = -left > 63 ? 63 : -left;
  return value >> right;  // arithmetic: a negative value stays negative
}

int adc_read(sysInfo *rec, int channel, std::int64_t &value) {
  std::uint32_t raw = 0;
  int shift = 0;
  if (const int rc = xr_pc_adc_read(rec, channel, &raw, &shift); rc != 0) return rc;
  // Only channel 1 reads are checked against the invalid words; other channels are scaled as they
  // come.
  if (channel == 1 && (raw == kNoConversion || raw == kOverRange || raw == kUnderRange)) {
    report(rec, quem::format("### uz_pifoc_adcRead: invalid ADC value = 0x%8.8x\n", static_cast<unsigned>(raw)));
    return ERR_PIFOC_LEAKAGE;
  }
  value = scale(raw, shift);
  return 0;
}

int read_compensation(sysInfo *rec, Compensation &out) {
  std::uint16_t head[2] = {0, 0};
  std::uint32_t raw[5] = {0, 0, 0, 0, 0};
  int shift = 0;
  if (const int rc = xr_pc_read(rec, head, raw, &shift); rc != 0) return rc;
  // A min, max, first, mid or last value at either range limit rejects the whole read and leaves
  // out untouched; kNoConversion is not checked here.
  static constexpr const char *kNames[5] = {"min", "max", "first", "mid", "last"};
  for (int i = 0; i < 5; ++i)
    if (raw[i] == kOverRange || raw[i] == kUnderRange) {
      report(rec, quem::format("### uz_pifoc_comp: bad %s value 0x%8.8x\n", kNames[i], static_cast<unsigned>(raw[i])));
      return ERR_PIFOC_COMP;
    }
  out.head[0] = head[0];
  out.head[1] = head[1];
  std::int64_t *values[5] = {&out.min, &out.max, &out.first, &out.mid, &out.last};
  for (int i = 0; i < 5; ++i) *values[i] = scale(raw[i], shift);
  return 0;
}

}  // namespace quem::ramp::pifoc

namespace qp = quem::ramp::pifoc;

int xr_pifoc_measure_leakage(sysInfo *rec, const rr_ramp_hdr_t *header, int32_t *counts) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  if (counts == nullptr) return ERR_INVALID_PARAM;
  if (!uz_serial_board(rec)) return ERR_WRONG_INSTR_BOARD;
  // With no header the default channel and integration are used; with one, compGain selects the
  // channel and compFilter the integration.
  const int channel = header != nullptr ? header->compGain : qp::kLeakageChannel;
  const int integration = header != nullptr ? header->compFilter : qp::kLeakageIntegration;
  if (integration < 0) return ERR_PARAM_OUT_OF_RANGE;
  if (const int rc = xr_pc_adc_set(rec, 1, channel, 1, integration); rc != 0) return rc;
  // The wait grows with the integration: 625 gives 625 * 9000 / 15625 = 360 ms; the 64-bit product
  // keeps large integrations from overflowing before the division.
  u_sleep_ms(static_cast<uint32_t>(std::int64_t{integration} * 9000 / 15625));
  std::int64_t value = 0;
  if (const int rc = qp::adc_read(rec, 1, value); rc != 0) return rc;  // first read after the set: dropped
  // This set differs from the first only in its second argument, 0 instead of 1; the averaged
  // reads follow it.
  if (const int rc = xr_pc_adc_set(rec, 0, channel, 1, integration); rc != 0) return rc;
  std::int64_t sum = 0;
  for (int i = 0; i < qp::kLeakageReads; ++i) {
    if (const int rc = qp::adc_read(rec, 1, value); rc != 0) return rc;
    sum += value;
  }
  // Integer division truncates toward zero, so a sum of -25 over 10 reads gives -2.
  const std::int64_t mean = sum / qp::kLeakageReads;
  if (mean < std::numeric_limits<int32_t>::min() || mean > std::numeric_limits<int32_t>::max()) {
    u_print("xr_pifoc_measure_leakage: ADC mean %lld does not fit\n", static_cast<long long>(mean));
    return ERR_PIFOC_LEAKAGE;
  }
  *counts = static_cast<int32_t>(mean);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int xr_update_pifoc_leakage(sysInfo *rec, int force) try {
  if (const int rc = qp::check_record(rec); rc != 0) return rc;
  // Without an expansion board there is nothing to measure and the call succeeds.
  if (rec->expansionBd == 0) return 0;
  pifoc_info &p = *rec->pifocInfo;
  bool attempted = false, measured = false, refused = false;
  int rc = 0;
  // A measurement is tried only when the scanner kind is 1 and the drive has sat at levelB for
  // more than kLeakageSettleS seconds since levelTime.
  if (rec->scannerKind == 1 && p.level == p.levelB && qp::now_double() - p.levelTime > qp::kLeakageSettleS) {
    attempted = true;
    int32_t counts = 0;
    rc = xr_pifoc_measure_leakage(rec, nullptr, &counts);
    if (rc == 0) {
      const double ua = counts * XR_PIFOC_UA_PER_COUNT;
      // p.leakage changes only when the converted value lies in the allowed microamp range; a
      // refused reading keeps the old value and makes the result ERR_PIFOC_LEAKAGE.
      if (ua >= XR_PIFOC_LEAKAGE_MIN_UA && ua <= XR_PIFOC_LEAKAGE_MAX_UA) {
        p.leakage = counts;
        measured = true;
      } else {
        u_print("xr_update_pifoc_leakage: leakage = %d uA is out of range [%g,%g]\n", static_cast<int>(ua),
                XR_PIFOC_LEAKAGE_MIN_UA, XR_PIFOC_LEAKAGE_MAX_UA);
        refused = true;
        rc = ERR_PIFOC_LEAKAGE;
      }
    }
  }
  // With neither a try nor a forced call, the globals and the log are left as they were.
  if (!attempted && force == 0) return 0;
  qp::Globals &g = qp::globals();
  // The prefix carries the new leakage when one was measured; a forced call without a fresh value
  // records 0, an unforced failed try the old value.
  g.prefix = qp::entry_prefix(force != 0 && !measured ? 0 : p.leakage, measured);
  g.scan = qp::entry_scan(0, 0, 0, 0, 0);
  // A forced call without failure stops here, leaving the prepared entry in the globals unlogged;
  // every failure goes on to be logged.
  if (force != 0 && rc == 0) return 0;
  // A logging error becomes the result only when the measurement itself did not fail.
  if (const int lr = qp::log_entry(rec); lr != 0 && rc == 0) rc = lr;
  if (refused)
    qp::append_log(rec, quem::format("### LEAKAGE IS OUT OF RANGE [%g,%g] uA\n", XR_PIFOC_LEAKAGE_MIN_UA,
                                     XR_PIFOC_LEAKAGE_MAX_UA).c_str());
  else if (!measured)
    qp::append_log(rec, "### INVALID LEAKAGE MEASUREMENT\n");
  return rc;
} QUEM_CATCH(ERR_NO_MEM)
