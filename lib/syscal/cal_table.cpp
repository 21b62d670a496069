// The table of the simple statements and field access by offset.
#include "syscal/cal_table.h"

#include <array>
#include <cstring>

namespace quem::syscal {
namespace {

// KW_COUNT stands for "no second word", as in find_simple's default.
constexpr Keyword kNo = KW_COUNT;

// Byte offset of a record field, including nested members such as llc[1].freq, so one row can
// address any field.
#define F(field) offsetof(sysInfo, field)

// Builds an integer row with both ends included, no writer format and no also_write hook; mirror
// defaults to 0 (none).
constexpr SimpleStatement integer(Keyword kw, Keyword sub, const char *spelling, Section section, Store store,
                                  std::size_t offset, double lo, double hi, std::size_t mirror = 0) {
  return {kw, sub, spelling, section, Kind::integer, store, offset, mirror, lo, hi, Ends::both, nullptr, 0, nullptr};
}
// Kind is either real or single; format is what the writer prints the value with.
constexpr SimpleStatement real(Keyword kw, Keyword sub, const char *spelling, Section section, Kind kind,
                               Store store, std::size_t offset, double lo, double hi, const char *format,
                               Ends ends = Ends::both, std::size_t mirror = 0) {
  return {kw, sub, spelling, section, kind, store, offset, mirror, lo, hi, ends, format, 0, nullptr};
}
// A flag row has no value and no range. The keyword writes value into a u8 field.
constexpr SimpleStatement flag(Keyword kw, const char *spelling, Section section, std::size_t offset, int value) {
  return {kw, kNo, spelling, section, Kind::flag, Store::u8, offset, 0, 0, 0, Ends::both, nullptr, value, nullptr};
}
// offset names a char* field of the record, which owns the text.
constexpr SimpleStatement text(Keyword kw, const char *spelling, Section section, std::size_t offset) {
  return {kw, kNo, spelling, section, Kind::text, Store::text, offset, 0, 0, 0, Ends::both, nullptr, 0, nullptr};
}

// The also_write hook of LLC Freq: with light type 5 it is written even at its default.
bool light_type_five(const sysInfo &rec) { return rec.lightType == 5; }

// The largest int32_t as a double, used as the upper bound of the wave monitor reals.
constexpr double kIntMax = 2147483647.0;

// In the writer's order within each section.
const SimpleStatement kStatements[] = {
    integer(KW_UNIT, kNo, "Unit", Section::identity, Store::u8, F(unit), 0, 7),
    integer(KW_CAMERA, KW_DARK, "Camera Dark", Section::camera, Store::i16, F(instrBdLink.cameraDark), 0, 32767),
    {KW_CAMERA, KW_ALIGN, "Camera Align", Section::camera, Kind::name, Store::u8, F(instrBdLink.cameraAlign), 0, 0,
     0, Ends::both, nullptr, SB_TABLE_CAMERA_ALIGN, nullptr},
    integer(KW_CAMERA, KW_OPTIONS, "Camera Options", Section::camera_tail, Store::i32, F(instrBdLink.cameraOptions),
            0, 268435455),
    integer(KW_CAMERA, KW_PLL, "Camera Pll", Section::camera_tail, Store::i32, F(instrBdLink.cameraPll), 0, 1),
    {KW_LLC, KW_FREQ, "LLC Freq", Section::llc, Kind::integer, Store::i32, F(llc[0].freq), F(llc[1].freq), 0,
     1000000, Ends::both, nullptr, 0, light_type_five},
    real(KW_LLC, KW_ALIGNMODEPCT, "LLC AlignModePct", Section::llc, Kind::single, Store::f32, F(llc[0].alignModePct),
         0, 100, "%g", Ends::both, F(llc[1].alignModePct)),
    integer(KW_LLC, KW_TARGET, "LLC Target", Section::llc, Store::u16, F(llc[0].target), 64, 255),
    integer(KW_LLC, KW_OPTIONS, "LLC Options", Section::llc, Store::i32, F(llcOptions), 0, 268435455),
    integer(KW_PZTPWR, kNo, "PztPwr", Section::llc_tail, Store::i32, F(pztPwr), -1, 1000),
    integer(KW_ADC, KW_CLOCK, "ADC Clock", Section::llc_tail, Store::i16, F(instrBdLink.adcClock), 0, 511),
    integer(KW_PIFOCPOLARITY, kNo, "PifocPolarity", Section::pifoc, Store::i32, F(pifocPolarity), -1, 1),
    integer(KW_ZOOM, kNo, "Zoom", Section::mechanics, Store::i32, F(zoomChanger), 0, 255),
    flag(KW_IGNOREDUALBRUSHMOTOR, "IgnoreDualBrushMotor", Section::mechanics, F(useDualBrushMotor), 0),
    flag(KW_IGNORELAPS, "IgnoreLAPS", Section::mechanics, F(useLaps), 0),
    flag(KW_IGNOREWAND, "IgnoreWand", Section::mechanics, F(useWand), 0),
    flag(KW_IGNOREFOCUSNDW, "IgnoreFocusNDW", Section::mechanics, F(useFocusNdw), 0),
    flag(KW_IGNOREZOOM, "IgnoreZoom", Section::mechanics, F(useZoom), 0),
    flag(KW_IGNOREPZT, "IgnorePZT", Section::mechanics, F(usePzt), 0),
    real(KW_DIFFDISKRATE, kNo, "DiffDiskRate", Section::mechanics_mid, Kind::single, Store::f32, F(diffDiskRate), 10,
         80, "%g"),
    real(KW_DIFFDISKFRACTION, kNo, "DiffDiskFraction", Section::mechanics_mid, Kind::single, Store::f32,
         F(diffDiskFraction), 0, 2, "%g", Ends::upper_only),
    real(KW_XAXISBACKLASH, kNo, "XAxisBacklash", Section::mechanics_mid, Kind::single, Store::f64, F(xAxisBacklash),
         0, 1000, "%g"),
    real(KW_YAXISBACKLASH, kNo, "YAxisBacklash", Section::mechanics_mid, Kind::single, Store::f64, F(yAxisBacklash),
         0, 1000, "%g"),
    real(KW_ZAXISCAL, kNo, "ZAxisCal", Section::mechanics_mid, Kind::single, Store::f32, F(zAxisCal), 0.85, 1.15,
         "%g"),
    real(KW_ZAXISBACKLASH, kNo, "ZAxisBacklash", Section::mechanics_mid, Kind::single, Store::f64, F(zAxisBacklash),
         0, 100, "%g"),
    integer(KW_ZENCODER, kNo, "ZEncoder", Section::mechanics_mid, Store::u8, F(zEncoder), 0, 1),
    integer(KW_ZCANCLOSEDLOOP, kNo, "ZCanClosedLoop", Section::mechanics_mid, Store::u8, F(zExternalClosedLoop), 0,
            1),
    real(KW_RADCRVFOCCAL, kNo, "RadCrvFocCal", Section::mechanics_tail, Kind::single, Store::f32, F(radCrvFocCal),
         -100, 100, "%g"),
    real(KW_RADCRVPWRCAL, kNo, "RadCrvPwrCal", Section::mechanics_tail, Kind::single, Store::f32, F(radCrvPwrCal),
         -100, 100, "%g"),
    integer(KW_INVERTDATA, kNo, "InvertData", Section::mechanics_tail, Store::u8, F(invertData), 0, 255),
    flag(KW_NOINTENSAVG, "NoIntensAvg", Section::mechanics_tail, F(noIntensAvg), 1),
    flag(KW_TOUCHSCREEN, "TouchScreen", Section::mechanics_tail, F(touchScreen), 1),
    text(KW_PENDENTMENU, "PendentMenu", Section::texts, F(pendentMenu)),
    text(KW_AXISCOMP_A, "AxisComp_A", Section::texts, F(axisComp[0])),
    text(KW_AXISCOMP_B, "AxisComp_B", Section::texts, F(axisComp[1])),
    text(KW_AXISCOMP_P, "AxisComp_P", Section::texts, F(axisComp[2])),
    text(KW_AXISCOMP_R, "AxisComp_R", Section::texts, F(axisComp[3])),
    text(KW_AXISCOMP_T, "AxisComp_T", Section::texts, F(axisComp[4])),
    text(KW_AXISCOMP_X, "AxisComp_X", Section::texts, F(axisComp[5])),
    text(KW_AXISCOMP_Y, "AxisComp_Y", Section::texts, F(axisComp[6])),
    text(KW_AXISCOMP_Z, "AxisComp_Z", Section::texts, F(axisComp[7])),
    text(KW_WMCOMM, "wmComm", Section::wave_monitor, F(wmComm)),
    real(KW_WMSYSGAIN, kNo, "wmSysGain", Section::wave_monitor, Kind::single, Store::f32, F(wmSysGain), 0, kIntMax,
         "%f"),
    real(KW_WMMONOPD, kNo, "wmMonOPD", Section::wave_monitor, Kind::real, Store::f64, F(wmMonOpd), 0, kIntMax, "%f"),
    integer(KW_FTPSIINVERTDATA, kNo, "FtpsiInvertData", Section::wave_monitor_tail, Store::u8, F(ftpsiInvertData), 0,
            255),
};

#undef F

// A byte pointer into the record at offset, the base for every access by offset below.
unsigned char *address(sysInfo &rec, std::size_t offset) { return reinterpret_cast<unsigned char *>(&rec) + offset; }
const unsigned char *address(const sysInfo &rec, std::size_t offset) {
  return reinterpret_cast<const unsigned char *>(&rec) + offset;
}

// Copies with memcpy instead of reading through a cast pointer, so the field's alignment and type
// do not matter to the access.
template <typename T>
T get(const sysInfo &rec, std::size_t offset) {
  T v;
  std::memcpy(&v, address(rec, offset), sizeof v);
  return v;
}
// Writes exactly sizeof(T) bytes. The caller must pick T to match the field's store, or the
// neighbouring fields are overwritten.
template <typename T>
void put(sysInfo &rec, std::size_t offset, T v) {
  std::memcpy(address(rec, offset), &v, sizeof v);
}

}  // namespace

std::span<const SimpleStatement> simple_statements() { return kStatements; }

// Linear search that returns the first row whose keyword and second word both match. Single-word
// statements pass KW_COUNT as sub.
const SimpleStatement *find_simple(Keyword kw, Keyword sub) {
  for (const SimpleStatement &row : kStatements)
    if (row.kw == kw && row.sub == sub) return &row;
  return nullptr;
}

int64_t load_integer(const sysInfo &rec, std::size_t offset, Store store) {
  switch (store) {
    case Store::u8: return get<uint8_t>(rec, offset);
    case Store::i16: return get<int16_t>(rec, offset);
    case Store::u16: return get<uint16_t>(rec, offset);
    case Store::i32: return get<int32_t>(rec, offset);
    case Store::f32: return static_cast<int64_t>(get<float>(rec, offset));
    case Store::f64: return static_cast<int64_t>(get<double>(rec, offset));
    case Store::text: return 0;
  }
  // Reached only for a store value outside the enumerators.
  return 0;
}

// Float stores keep their fraction; any other store goes through load_integer.
double load_real(const sysInfo &rec, std::size_t offset, Store store) {
  if (store == Store::f32) return get<float>(rec, offset);
  if (store == Store::f64) return get<double>(rec, offset);
  return static_cast<double>(load_integer(rec, offset, store));
}

// Narrows by plain casts with no range check, so the caller must have checked the range. For
// example, 300 into u8 stores 44, since conversion to an unsigned type wraps modulo 256.
void store_integer(sysInfo &rec, std::size_t offset, Store store, int64_t v) {
  switch (store) {
    case Store::u8: return put(rec, offset, static_cast<uint8_t>(v));
    case Store::i16: return put(rec, offset, static_cast<int16_t>(v));
    case Store::u16: return put(rec, offset, static_cast<uint16_t>(v));
    case Store::i32: return put(rec, offset, static_cast<int32_t>(v));
    case Store::f32: return put(rec, offset, static_cast<float>(v));
    case Store::f64: return put(rec, offset, static_cast<double>(v));
    // Text fields are never written by number.
    case Store::text: return;
  }
}

// A real into an integer store is truncated toward zero: 3.7 becomes 3 and -3.7 becomes -3.
void store_real(sysInfo &rec, std::size_t offset, Store store, double v) {
  if (store == Store::f32) return put(rec, offset, static_cast<float>(v));
  if (store == Store::f64) return put(rec, offset, v);
  store_integer(rec, offset, store, static_cast<int64_t>(v));
}

// Returns a reference to the pointer itself, so a caller can replace the text the record owns.
char *&text_field(sysInfo &rec, std::size_t offset) { return *reinterpret_cast<char **>(address(rec, offset)); }

const char *text_field(const sysInfo &rec, std::size_t offset) {
  return *reinterpret_cast<char *const *>(address(rec, offset));
}

// Compares the row's field in rec with the same field of default_record, read the way the row's
// kind and store say.
bool at_default(const SimpleStatement &row, const sysInfo &rec) {
  const sysInfo &d = default_record();
  switch (row.kind) {
    // Compares pointer values, not string contents: equal text at another address counts as
    // changed.
    case Kind::text: return text_field(rec, row.offset) == text_field(d, row.offset);
    case Kind::real:
    // Exact comparison, so any difference in the stored bits of a real counts as changed.
    case Kind::single: return load_real(rec, row.offset, row.store) == load_real(d, row.offset, row.store);
    case Kind::integer:
    case Kind::flag:
    // Flags and names are compared as stored integers, just like integers.
    case Kind::name: return load_integer(rec, row.offset, row.store) == load_integer(d, row.offset, row.store);
  }
  // Reached only for a kind outside the enumerators, which is then treated as at its default.
  return true;
}

}  // namespace quem::syscal
