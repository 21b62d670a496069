// Calibration file reader, optics and scanner: magnifications, SdcCal, PIFOC, radius scales and the encoded zoom.
#include <cstring>
#include <string>

#include "core/format.h"
#include "quem/errors.h"
#include "quem/sysinfo.h"
#include "syscal/board_table.h"
#include "syscal/cal_reader.h"
#include "syscal/names.h"
#include "syscal/owned.h"

namespace quem::syscal {

namespace {
// The largest finite float, so every SdcCal value fits the float fields.
constexpr double kFloatMax = 3.4028234663852886e38;
}  // namespace

// The id range depends on full. Reading the id resets factor and beta to their defaults, so a
// later statement without them does not keep values from an earlier one. The short form never
// reads factor or beta.
void Reader::pifoc(bool full) {
  if (!ensure(sb_ensurePifocInfo(&rec_))) return;
  pifoc_info &p = *rec_.pifocInfo;
  int64_t id = integer(0, full ? 999999 : 99999);
  if (!ok()) return;
  p.id = static_cast<int32_t>(id);
  p.factor = kPifocFactor;
  p.beta = kPifocBeta;
  given(KW_PIFOC);
  if (!full || !optional_number()) return;
  double factor = real(0.5, 2);
  if (!ok()) return;
  p.factor = factor;
  if (!optional_number()) return;
  double beta = real(0, 0.1);
  if (!ok()) return;
  // Beta is either exactly 0 or in [0.005, 0.1]; for example, 0.002 fails here.
  if (beta != 0.0 && beta < 0.005)
    return fail(ERR_SB_CALFILE_VALUE_RANGE,
                quem::format("Beta = %g is non-zero and is not in range [%g,%g]", beta, 0.005, 0.1));
  p.beta = beta;
}

void Reader::magnifications(double *table) {
  sysInfo &r = rec_;
  for (int i = 0; i < SB_MAX_MAGS; ++i) table[i] = 0.0;
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  int count = 0;
  while (optional_number()) {
    if (count == SB_MAX_MAGS) return fail(ERR_SB_CALFILE_SYNTAX, "Too many NomMag or SysMag values.");
    double v = real(0, 100);
    if (!ok()) return;
    table[count++] = v;
  }
  if (!ok()) return;
  if (r.magCount != 0 && r.magCount != count)
    return fail(ERR_SB_CALFILE_INCONSISTENT,
                "The number of NomMag values and\nthe number of SysMag values are mismatched.");
  r.magCount = count;
}

void Reader::sdc_cal() {
  int64_t index = integer(0, 14);
  if (!ok()) return;
  ::sdc_cal &e = rec_.sdcCal[index];
  // The first six values go to c2, c3, c4, c5, c0, c1 in that order; the seventh goes to b and the
  // eighth to a, both non-negative.
  float *const cs[6] = {&e.c2, &e.c3, &e.c4, &e.c5, &e.c0, &e.c1};
  for (int i = 0; i < 8 && optional_number(); ++i) {
    double v = i < 6 ? real(-kFloatMax, kFloatMax) : real(0, kFloatMax);
    // Values before a failing one stay stored.
    if (!ok()) return;
    if (i < 6) *cs[i] = static_cast<float>(v);
    else if (i == 6) e.b = v;
    else e.a = v;
  }
}

void Reader::radius(radius_scale &scale, bool last_optional) {
  // Marked as given before any read, even if the statement then fails.
  scale.given = 1;
  int64_t on = integer(0, 1);
  if (ok()) scale.on = static_cast<uint8_t>(on);
  double s1 = real(0, 1);
  if (ok()) scale.s1 = s1;
  double s2 = real(0, 1);
  if (ok()) scale.s2 = s2;
  int64_t n = integer(0, 20);
  if (ok()) scale.n = static_cast<int32_t>(n);
  if (!ok()) return;
  // When s3 is optional and absent, it is stored as 0 rather than left unchanged.
  if (last_optional && !optional_number()) {
    scale.s3 = 0.0;
    return;
  }
  double s3 = real(0, 1);
  if (ok()) scale.s3 = s3;
}

void Reader::enc_zoom_statement(int kw) {
  if (!ensure(sb_ensureEncZoom(&rec_))) return;
  enc_zoom &z = *rec_.encZoom;
  switch (kw) {
    case KW_HLXENCZOOMCONFIG: store_int(z.config, 0, 255); return;
    case KW_HLXENCZOOMBACKLASH: store_int(z.backlash, -1000, 1000); return;
    case KW_HLXENCZOOMPROGLIM:
    case KW_HLXENCZOOMWANDLIM: {
      int32_t *pair = kw == KW_HLXENCZOOMPROGLIM ? z.progLim : z.wandLim;
      int64_t a = integer(0, 60000);
      if (ok()) pair[0] = static_cast<int32_t>(a);
      int64_t b = integer(0, 60000);
      if (ok()) pair[1] = static_cast<int32_t>(b);
      return;
    }
    case KW_HLXENCZOOMSTDMAGS: {
      // Reset before reading, so after a failure the count covers only the values stored.
      z.stdMagCount = 0;
      if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
      while (optional_number()) {
        if (z.stdMagCount == SB_MAX_MAGS) return fail(ERR_SB_CALFILE_SYNTAX, "Too many HlxEncZoomStdMag values.");
        double v = real(0, 100);
        if (!ok()) return;
        z.stdMags[z.stdMagCount++] = v;
      }
      return;
    }
    case KW_HLXENCZOOMCALFILE: raw_text_into(z.calFile); return;
    default: return;
  }
}

// Returns false only when no magnification was given yet. It prints the message but does not set
// the result code.
bool Reader::need_magnifications(const char *order_message) {
  if (rec_.magCount != 0) return true;
  message(order_message);
  return false;
}

}  // namespace quem::syscal
