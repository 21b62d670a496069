// Calibration file reader, the FTP statements.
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
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

// Reads an index in 0..14, then two to SB_FTP_ROW reals in [lo, hi] into that row. Entries past
// the last value read keep their earlier contents.
void Reader::ftp_row(double (*rows)[SB_FTP_ROW], double lo, double hi) {
  // If no magnifications were given, the helper only prints the message and the result code stays
  // unset, so the statement is skipped rather than failed.
  if (!need_magnifications("A NomMag or SysMag specification must appear\n"
                           "before an FTPDisper or FTPAvg_K0 specification."))
    return;
  int64_t index = integer(0, 14);
  if (!ok()) return;
  // At least one number must follow the index.
  if (!optional_number()) return fail(ERR_SB_CALFILE_SYNTAX, "Expected number.");
  int count = 0;
  while (optional_number()) {
    // Checked before the read, so one value too many fails instead of writing past the row.
    if (count == SB_FTP_ROW) return fail(ERR_SB_CALFILE_SYNTAX, "Too many FTPDisper or FTPAvg_K0 values.");
    double v = real(lo, hi);
    if (!ok()) return;
    rows[index][count++] = v;
  }
  // For example, "FTPDisper 3 0.5" stores 0.5 in row 3 and then fails here with count 1.
  if (ok() && count < 2) fail(ERR_SB_CALFILE_SYNTAX, "Not enough FTPDisper or FTPAvg_K0 values.");
}

void Reader::ftp_center(float (*centers)[2], const char *name) {
  if (!need_magnifications(quem::format("A NomMag or SysMag specification must appear\nbefore an %s specification.", name).c_str()))
    return;
  int64_t index = integer(0, 14);
  double x = real(-100, 100);
  double y = real(-100, 100);
  // Nothing is stored unless the index and both coordinates were all read.
  if (!ok()) return;
  centers[index][0] = static_cast<float>(x);
  centers[index][1] = static_cast<float>(y);
}

void Reader::ftp_statement(int kw) {
  // Every FTP keyword writes into rec_.ftpInfo, so that sub-record is ensured before any value is
  // read.
  if (!ensure(sb_ensureFtpInfo(&rec_))) return;
  ftp_info &f = *rec_.ftpInfo;
  switch (kw) {
    case KW_FTPMATERIALS: raw_text_into(f.materialsFile); return;
    case KW_FTPSYS: {
      // One range per FTPSys value, in order; for example, the third value must lie in [-1, 1].
      const double ranges[4][2] = {{0, 1}, {0, 1}, {-1, 1}, {0, 10}};
      // Stops at the first failing value; the values before it are already stored.
      for (int i = 0; i < 4 && ok(); ++i) {
        double v = real(ranges[i][0], ranges[i][1]);
        if (ok()) f.sys[i] = v;
      }
      return;
    }
    case KW_FTPDMISCALE: {
      double v = real(1.5, 2.5);
      if (ok()) f.dmiScale = v;
      return;
    }
    case KW_FTPIMAGEROT: {
      double v = real(0, 1);
      if (ok()) f.imageRot = v;
      return;
    }
    case KW_FTPZEROPTPOS: {
      double v = real(-10, 10);
      if (!ok()) return;
      f.zeroPtPos[0] = v;
      if (!optional_number()) return;
      v = real(-10, 10);
      if (ok()) f.zeroPtPos[1] = v;
      return;
    }
    case KW_FTPDISPER: return ftp_row(f.disper, -kTwoPi, kTwoPi);
    case KW_FTPAVGK0:
    case KW_FTPAVG_K0: return ftp_row(f.avgK0, 0, 100);
    case KW_FTPDMICENTER: return ftp_center(f.dmiCenter, "FTPDmiCenter");
    case KW_FTPTILTCENTER: return ftp_center(f.tiltCenter, "FTPTiltCenter");
    case KW_FTPZEROGAGEPER:
    case KW_FTPSYSINITPER: return period(0, 8640000, f.zeroGagePeriod);
    case KW_FTPTEMPERATURE: {
      // The failure of period needs no check here: real then does nothing, and the value below is
      // not stored.
      period(0, 8640000, f.temperaturePeriod);
      double v = real(0, 5);
      if (ok()) f.temperatureValue = v;
      return;
    }
    case KW_FTPLOG: {
      if (!raw_text_into(f.logFile)) return;
      for (int32_t *arg : {&f.logArg1, &f.logArg2}) {
        if (!optional_number()) return;
        // The upper bound keeps the truncating cast to int32_t within range.
        double v = real(0, 2147483647.0);
        if (!ok()) return;
        *arg = static_cast<int32_t>(v);
      }
      return;
    }
    default: return;
  }
}

}  // namespace quem::syscal
