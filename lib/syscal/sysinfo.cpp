// The system information records: defaults, sub-records and their release.
#include "quem/sysinfo.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "quem/errors.h"
#include "quem/matrix.h"
#include "syscal/cal_table.h"
#include "syscal/owned.h"
#include "core/boundary.h"

// These checks run at compile time, so a field change that breaks standard layout or alters these
// sub-record sizes fails the build.
static_assert(std::is_standard_layout_v<sysInfo>);
static_assert(sizeof(zoom_cal_point) == 12, "a zoom calibration point is 12 bytes");
static_assert(sizeof(bpix_point) == 12, "a bad pixel is 12 bytes");
static_assert(sizeof(can_bridge_info) == 72, "the CAN bridge record is 72 bytes");

// rampConfig points at this static text by default; it is not allocated, so sb_calDefaults
// compares the pointer before freeing and must keep it away from u_free.
extern "C" const char sb_defaultRampConfig[] = "rampcfg.txt";

namespace quem::syscal {

// One extra byte holds the terminator, so "abc" takes 4 bytes; memcpy is skipped for an empty
// view, whose data pointer may be null.
char *owned_copy(std::string_view text) {
  auto *p = static_cast<char *>(u_malloc(text.size() + 1));
  if (p == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// The field takes ownership of text and the old value goes to u_free, so it must have come from
// the library allocator.
void replace_text(char *&field, char *text) {
  if (field != nullptr) u_free(field);
  field = text;
}

void free_text(char *&field) { replace_text(field, nullptr); }

void *owned_zeroed(std::size_t size) {
  void *p = u_malloc(size);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

}  // namespace quem::syscal

namespace {

using quem::syscal::free_text;
using quem::syscal::owned_copy;
using quem::syscal::owned_zeroed;

// Only target and config differ between the two channels; frequency 35000 and alignModePct 100 are
// shared.
constexpr void llc_defaults(llc_channel &ch, uint16_t target, uint8_t config) {
  ch.rangeLo = 0;
  ch.rangeHi = 0;
  ch.target = target;
  ch.config = config;
  ch.freq = 35000;
  ch.avgCurLimit = 0;
  ch.fwdVoltage = 0;
  ch.avgCurLimitB = 0;
  ch.fwdVoltageB = 0;
  ch.alignModePct = 100.0f;
}

// Each row is freed, then the row array; pointer and count are reset even when the table was
// already null, so a second call does nothing.
void free_motion_table(sysInfo &rec) {
  if (rec.motionTable != nullptr) {
    for (int32_t i = 0; i < rec.motionTableCount; ++i)
      if (rec.motionTable[i] != nullptr) u_free(rec.motionTable[i]);
    u_free(rec.motionTable);
  }
  rec.motionTable = nullptr;
  rec.motionTableCount = 0;
}

// Every value field that has a default receives it. Owned texts and
// sub-records are released before this runs (their fields are then null);
// fields that keep their value across a reset are not touched.
constexpr void set_default_values(sysInfo &r) {
  r.frameGrabberType = 0;
  r.instrBdVersion = 0;
  r.unit = 0;
  r.mfgDate = 0;
  r.serialNumber = 0;
  r.revR = 0;
  r.instrBdType = 0;
  r.sysType = 0;
  r.cameraType = 0;
  // Code 1 is the "HeNe" entry of the light table; only the first wavelength pair gets a nonzero
  // value.
  r.lightType = 1;
  for (auto &w : r.wavelength) w[0] = w[1] = 0.0;
  r.wavelength[0][0] = 632.8e-9;
  r.wavelengthFlag = 0;
  for (int32_t &c : r.magCode) c = -2;
  for (double &m : r.nomMag) m = 0.0;
  for (double &m : r.sysMag) m = 0.0;
  r.magCount = 0;
  r.magFlag = 0;
  r.scanCal[0] = r.scanCal[1] = 1.0;
  llc_defaults(r.llc[0], 150, 1);
  llc_defaults(r.llc[1], 0, 0);
  r.llcOptions = 0;
  r.pztPwr = -1;
  r.pifocPolarity = 0;
  r.rampConfig = const_cast<char *>(sb_defaultRampConfig);
  sb_instr_bd_link &link = r.instrBdLink;
  link.cameraDark = 0;
  link.adcClock = 0;
  link.cameraSplitAxis = 0;
  link.cameraSplitLoc = 0;
  for (sb_point16 &t : link.cameraTrans) t = {0, 0};
  link.cameraAlign = 0;
  link.cameraPll = 1;
  for (sb_point16 &b : link.badPixel) b = {-1, -1};
  link.cameraBpix = 0;
  link.cameraOptions = 0;
  r.zAxisCal = 1.0f;
  r.zAxisBacklash = 5.0;
  r.zEncoder = 0;
  r.zExternalClosedLoop = 0;
  r.xAxisBacklash = 0.0;
  r.yAxisBacklash = 0.0;
  r.posInstrType = 0;
  r.posInstrValues = sb_pos_instr_values{24, 1.0002714, {1, 1, 0, 0}, 0, {0.0, 0.0}};
  r.tempSensorType = 0;
  r.llcInstrType = 0;
  r.llcInstrFlag = 0;
  r.turret = 0;
  r.turretPositions = 5;
  r.zoomChanger = 0;
  r.invertData = 0;
  r.touchScreen = 0;
  for (sdc_cal &s : r.sdcCal) {
    s = sdc_cal{};
    // Every other field is value-initialized to zero before the six coefficients are set to
    // FLT_MAX.
    s.c0 = s.c1 = s.c2 = s.c3 = s.c4 = s.c5 = FLT_MAX;
  }
  r.radCrvFocCal = 1.0f;
  r.radCrvPwrCal = 1.0f;
  r.noIntensAvg = 0;
  r.usePzt = 1;
  r.useLaps = 1;
  r.useWand = 1;
  r.useZoom = 1;
  r.ringSpot = 0;
  r.useDualBrushMotor = 1;
  r.useFocusNdw = 1;
  r.wmStatus = 0;
  r.wmMonOpd = 0.0;
  r.wmTuneRange[0] = 0.0;
  r.wmTuneRange[1] = HUGE_VAL;
  r.wmTuneRate[0] = 0.0;
  r.wmTuneRate[1] = HUGE_VAL;
  r.wmMaxBuckets = 1900;
  r.wmMaxBytes = 2147483647;
  r.ftpsiInvertData = 0;
  r.absWaveMeter = 0;
  r.sleepTimeout = 14400;
  r.diffDiskRate = -1.0f;
  r.diffDiskFraction = 0.85f;
  r.encodedRadiusScale = radius_scale{};
  r.intfRadiusScale = radius_scale{};
}

// A record as the process starts: the defaults, no board port open.
constexpr sysInfo initial_record() {
  // Zero-initialization first leaves every field that set_default_values skips, including the
  // owned pointers, null, which sb_calDefaults depends on when it frees them.
  sysInfo r{};
  set_default_values(r);
  // The handle is set only here, not in set_default_values, so a reset through sb_calDefaults
  // keeps an open board port's handle.
  r.instrBdLink.handle = INVALID_HANDLE_VALUE;
  return r;
}

}  // namespace

namespace quem::syscal {

// Built at compile time under constinit, so it holds the defaults before any dynamic
// initialization and is read-only.
const sysInfo &default_record() {
  static constinit const sysInfo defaults = initial_record();
  return defaults;
}

}  // namespace quem::syscal

extern "C" {

// A record that was never read holds the defaults.
constinit sysInfo sb_sysInfoTable[SB_SYSINFO_SLOTS] = {initial_record(), initial_record(),
                                                       initial_record(), initial_record()};

// Everything owned is released before the defaults are written, since set_default_values
// overwrites rampConfig and expects the other owned fields already null; pifocInfo and dynWaveGen
// are left as they are and survive a reset.
sysInfo *sb_calDefaults(sysInfo *rec) try {
  if (rec == nullptr) return nullptr;
  sysInfo &r = *rec;
  free_text(r.instrName);
  if (r.rampConfig != sb_defaultRampConfig) free_text(r.rampConfig);
  free_text(r.instrComm);
  for (char *&name : r.instrBdLink.cameraFile) free_text(name);
  free_text(r.instrBdLink.cameraBpixFile);
  sb_freeBadPixelTable(rec);
  free_text(r.motionCtrl[0]);
  free_text(r.motionCtrl[1]);
  free_text(r.posInstr[0]);
  free_text(r.posInstr[1]);
  free_text(r.tempSensorComm);
  free_text(r.llcInstrComm);
  sb_freeFtpInfo(rec);
  sb_freeCanInfo(rec);
  free_text(r.pendentMenu);
  free_motion_table(r);
  for (char *&c : r.axisComp) free_text(c);
  // Each axis pointer is nulled so sb_ensurePidBlock allocates a fresh block with default sets
  // later.
  for (pid_block *&p : r.pidVals) {
    if (p != nullptr) u_free(p);
    p = nullptr;
  }
  free_text(r.wmComm);
  free_text(r.absWaveMeterComm);
  sb_freeEncZoom(rec);
  set_default_values(r);
  return rec;
} QUEM_CATCH(nullptr)

int sb_ensurePifocInfo(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  // Returns 0 without reallocating when the block exists, so earlier contents are kept; the other
  // ensure functions behave the same way.
  if (rec->pifocInfo != nullptr) return 0;
  rec->pifocInfo = static_cast<pifoc_info *>(owned_zeroed(sizeof(pifoc_info)));
  return rec->pifocInfo != nullptr ? 0 : ERR_NO_MEM;
} QUEM_CATCH(ERR_NO_MEM)

int sb_ensureFtpInfo(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->ftpInfo != nullptr) return 0;
  auto *ftp = static_cast<ftp_info *>(owned_zeroed(sizeof(ftp_info)));
  if (ftp == nullptr) return ERR_NO_MEM;
  ftp->materialsFile = owned_copy("FtpMaterials.txt");
  ftp->logFile = owned_copy("FtpLog.txt");
  ftp->materials = static_cast<ftp_materials *>(owned_zeroed(sizeof(ftp_materials)));
  // The block is attached before the failure check so sb_freeFtpInfo can release whichever parts
  // were allocated; after a failure ftpInfo is null again.
  rec->ftpInfo = ftp;
  if (ftp->materialsFile == nullptr || ftp->logFile == nullptr || ftp->materials == nullptr) {
    sb_freeFtpInfo(rec);
    return ERR_NO_MEM;
  }
  // Only four allowedMag values are written; fields not named below keep the zero fill from
  // owned_zeroed.
  const double allowed[4] = {0.8, 1.0, 1.7, 4.0};
  std::memcpy(ftp->materials->allowedMag, allowed, sizeof allowed);
  ftp->work1[0] = ftp->work1[1] = HUGE_VAL;
  ftp->dmiScale = 2.0;
  ftp->imageRot = 0.0;
  for (double &v : ftp->sys) v = HUGE_VAL;
  ftp->zeroPtPos[0] = ftp->zeroPtPos[1] = HUGE_VAL;
  for (auto &row : ftp->disper)
    for (double &v : row) v = HUGE_VAL;
  for (auto &row : ftp->avgK0)
    for (double &v : row) v = HUGE_VAL;
  ftp->zeroGagePeriod = 1800;
  ftp->temperaturePeriod = 1800;
  ftp->temperatureValue = 1.0;
  for (int32_t &m : ftp->magIndex) m = -1;
  ftp->logArg1 = 1000000;
  ftp->logArg2 = 500000;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sb_ensureEncZoom(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->encZoom != nullptr) return 0;
  rec->encZoom = static_cast<enc_zoom *>(owned_zeroed(sizeof(enc_zoom)));
  if (rec->encZoom == nullptr) return ERR_NO_MEM;
  // list12_init runs after the zero fill; sb_freeEncZoom releases the table with list12_free
  // before freeing the block.
  list12_init(&rec->encZoom->calTable);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sb_ensureDynWaveGen(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->dynWaveGen != nullptr) return 0;
  auto *d = static_cast<dyn_wave_gen *>(owned_zeroed(sizeof(dyn_wave_gen)));
  if (d == nullptr) return ERR_NO_MEM;
  // The buffers stay null from the zero fill, which sb_freeDynWaveGen checks before freeing each
  // one.
  d->waveA = d->waveB = d->waveC = d->waveD = -1;
  rec->dynWaveGen = d;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int sb_ensureCanInfo(sysInfo *rec) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (rec->canInfo != nullptr) return 0;
  auto *c = static_cast<can_bridge_info *>(owned_zeroed(sizeof(can_bridge_info)));
  if (c == nullptr) return ERR_NO_MEM;
  // Only the first byte of each address, the zoom positions and the two product ids are set; the
  // rest stays zero.
  c->ipAddress[0] = 255;
  c->macAddress[0] = 255;
  for (int32_t &z : c->zoomPositions) z = -2;
  c->ledProductId = 0xFFFFFFFFu;
  c->brushMotorProductId = 0xFFFFFFFFu;
  rec->canInfo = c;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void sb_pidDefaultSet(pid_set *set) try {
  if (set == nullptr) return;
  *set = pid_set{};
  // The set was zeroed just above, so gain[1] and every other field stay 0 while only gains 0 and
  // 2 get values.
  set->gain[0] = 700;
  set->gain[2] = 15050;
} QUEM_CATCH_VOID

int sb_ensurePidBlock(sysInfo *rec, int axis) try {
  if (rec == nullptr) return ERR_INVALID_PARAM;
  if (axis < 0 || axis >= SB_AXES) return ERR_PARAM_OUT_OF_RANGE;
  if (rec->pidVals[axis] != nullptr) return 0;
  auto *b = static_cast<pid_block *>(owned_zeroed(sizeof(pid_block)));
  if (b == nullptr) return ERR_NO_MEM;
  sb_pidDefaultSet(&b->fast);
  sb_pidDefaultSet(&b->slow);
  rec->pidVals[axis] = b;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void sb_freeDynWaveGen(sysInfo *rec) try {
  if (rec == nullptr || rec->dynWaveGen == nullptr) return;
  // Each buffer is freed before the block holding its pointer, and the block goes next, so the
  // buffer pointers need no reset.
  for (void *&b : rec->dynWaveGen->buffers)
    if (b != nullptr) u_free(b);
  u_free(rec->dynWaveGen);
  rec->dynWaveGen = nullptr;
} QUEM_CATCH_VOID

void sb_freeFtpInfo(sysInfo *rec) try {
  // Inner allocations go before their owners: the materials table, then materials, the work
  // matrices and texts, and the block last.
  if (rec == nullptr || rec->ftpInfo == nullptr) return;
  ftp_info *ftp = rec->ftpInfo;
  if (ftp->materials != nullptr) {
    if (ftp->materials->table != nullptr) u_free(ftp->materials->table);
    u_free(ftp->materials);
  }
  for (void *&m : ftp->workMatrix)
    if (m != nullptr) u_free(m);
  free_text(ftp->materialsFile);
  free_text(ftp->materialsLoaded);
  free_text(ftp->logFile);
  u_free(ftp);
  rec->ftpInfo = nullptr;
} QUEM_CATCH_VOID

void sb_freeEncZoom(sysInfo *rec) try {
  if (rec == nullptr || rec->encZoom == nullptr) return;
  enc_zoom *z = rec->encZoom;
  list12_free(&z->calTable);
  free_text(z->calFile);
  free_text(z->loadedFile);
  u_free(z);
  rec->encZoom = nullptr;
} QUEM_CATCH_VOID

void sb_freeCanInfo(sysInfo *rec) try {
  if (rec == nullptr || rec->canInfo == nullptr) return;
  u_free(rec->canInfo);
  rec->canInfo = nullptr;
} QUEM_CATCH_VOID

void sb_freeBadPixelTable(sysInfo *rec) try {
  // Table pointer and count are reset whether or not a table existed, so they end consistent on
  // every path past the null check.
  if (rec == nullptr) return;
  sb_instr_bd_link &link = rec->instrBdLink;
  if (link.badPixelTable != nullptr) {
    // The loop is bounded by both badPixelCount and SB_BPIX_MAX_SECTIONS, so no more than that
    // many lists are freed even when the count is larger.
    for (int32_t i = 0; i < link.badPixelCount && i < SB_BPIX_MAX_SECTIONS; ++i)
      list12_free(&link.badPixelTable[i].points);
    u_free(link.badPixelTable);
  }
  link.badPixelTable = nullptr;
  link.badPixelCount = 0;
} QUEM_CATCH_VOID

bool sb_hasDualBrushMotor(const sysInfo *rec) try {
  // Only a record whose board type is SB_BOARD_CAN can qualify; a null record or any other board
  // gives false.
  if (rec == nullptr || rec->instrBdType != SB_BOARD_CAN) return false;
  switch (rec->sysType) {
    // Codes 11 and 13 are always true; the six codes below follow useDualBrushMotor, which
    // defaults to 1; any other type gives false.
    case 11:
    case 13: return true;
    case 22:
    case 28:
    case 29:
    case 31:
    case 34:
    case 35: return rec->useDualBrushMotor != 0;
    default: return false;
  }
} QUEM_CATCH(false)

}  // extern "C"
