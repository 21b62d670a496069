// Name tables of the system information record and their lookups.
#include "syscal/names.h"

#include <array>
#include <string>
#include "core/boundary.h"

namespace quem::syscal {
namespace {

// Each entry's position is its system type code, which name_of and code_of_keyword both rely on;
// entry 0 is where an unknown code falls back. Entries with no keywords, such as code 1, can be
// named but never found from a word.
constexpr std::array<NameEntry, SB_SYS_TYPE_COUNT> kSysTypes = {{
    {"Unknown", nullptr, nullptr},     {"Brenn", nullptr, nullptr},
    {"Pell", nullptr, nullptr},        {"PellNT", nullptr, nullptr},
    {"HLX", "hlx", nullptr},           {"PellXR", "pellxr", nullptr},
    {"PellHX", "pellhx", nullptr},     {"PellXRHX", "pellxrhx", nullptr},
    {"BrennHLX", "brennhlx", nullptr}, {"ORT", nullptr, nullptr},
    {"PellVS", "pellvs", nullptr},     {"PellXRICO", "pellxrico", nullptr},
    {"PellHXICO", "pellhxico", nullptr}, {"PellXRHXICO", "pellxrhxico", nullptr},
    {"Dorn", "dorn", "varo"},          {"ARV", "arv", nullptr},
    {"FTP", "ftp", nullptr},           {"Ruskel", "ruskel", nullptr},
    {"SORR", "sorr", nullptr},         {"KEV", "kev", "ftpsi"},
    {"PellDelta", "pelldelta", nullptr}, {"Osken", "osken", "tey"},
    {"TXA", "txa", nullptr},           {"HlxCan", "hlxcan", nullptr},
    {"BrennFP", "brennfp", nullptr},   {"BrennPH", "brennph", nullptr},
    {"SorrCan", "sorrcan", nullptr},   {"WsHlx", "wshlx", nullptr},
    {"TXAS", "txas", nullptr},         {"TXAP", "txap", nullptr},
    {"KEV_CAN", "kev_can", nullptr},   {"TXB", "txb", nullptr},
    {"WsHlxCan", "wshlxcan", nullptr}, {"ARV_CAN", "arv_can", nullptr},
    {"TXBS", "txbs", nullptr},         {"TXBP", "txbp", nullptr},
}};

// Index equals code here as well: "dorn" and "varo" give code 5 in this table but code 14 in the
// system type table, so a word's code depends on the table searched.
constexpr std::array<NameEntry, SB_INSTR_BOARD_COUNT> kBoards = {{
    {"None", "none", nullptr}, {"XRHX", "xrhx", nullptr}, {"ZQ", nullptr, nullptr},
    {"HLX", "hlx", nullptr},   {"Glint", nullptr, nullptr}, {"Dorn", "dorn", "varo"},
    {"ARV", "arv", nullptr},   {"FTP", "ftp", nullptr},     {"CAN", "can", nullptr},
    {"NOTNEEDED", "notneeded", nullptr},
}};

// Each keyword here is the lower-case name; "gige" finds code 10.
constexpr std::array<NameEntry, SB_FRAME_GRABBER_COUNT> kGrabbers = {{
    {"None", "none", nullptr},         {"RPC", "rpc", nullptr},
    {"Matrox", "matrox", nullptr},     {"Pulsar", "pulsar", nullptr},
    {"Genesis", "genesis", nullptr},   {"Corona", "corona", nullptr},
    {"Bandit", "bandit", nullptr},     {"FireWire", "firewire", nullptr},
    {"CameraLink", "cameralink", nullptr}, {"FlashBus", "flashbus", nullptr},
    {"GigE", "gige", nullptr},         {"X64LVDS", "x64lvds", nullptr},
    {"PC2Vision", "pc2vision", nullptr},
}};

// Code 1 answers to both "xc77ce" and "xc77"; codes 0 and 10 have no keyword and are reachable
// only by number.
constexpr std::array<NameEntry, SB_CAMERA_TYPE_COUNT> kCameras = {{
    {"Unknown", nullptr, nullptr},      {"XC77CE", "xc77ce", "xc77"},
    {"P62505", "p62505", nullptr},      {"CID2220", "cid2220", nullptr},
    {"VIDICON", "vidicon", nullptr},    {"EEV1715A", "eev1715a", nullptr},
    {"TM6705", "tm6705", nullptr},      {"XC7500", "xc7500", nullptr},
    {"XC7500S", "xc7500s", nullptr},    {"SMD4M15", "smd4m15", nullptr},
    {"INFRACAMA", nullptr, nullptr},    {"CID2250", "cid2250", nullptr},
    {"CUSTOM", "custom", nullptr},      {"TM6710", "tm6710", nullptr},
    {"SIM200", "sim200", nullptr},      {"BASLER", "basler", nullptr},
    {"SU320", "su320", nullptr},        {"DGFLY640", "dgfly640", nullptr},
    {"DGFLY1024", "dgfly1024", nullptr}, {"IMPERXVGA", "imperxvga", nullptr},
    {"ADIMEC1000", "adimec1000", nullptr}, {"A311F", "a311f", nullptr},
    {"A312F", "a312f", nullptr},        {"TM6740", "tm6740", nullptr},
    {"DGFLY6200", "dgfly6200", nullptr}, {"SCA640", "sca640", nullptr},
    {"ADIMEC4050", "adimec4050", nullptr}, {"ADIMEC4150", "adimec4150", nullptr},
    {"PIA640", "pia640", nullptr},      {"E2V7899", "e2v7899", nullptr},
    {"PIA1000", "pia1000", nullptr},    {"SCA640G", "sca640g", nullptr},
    {"A504K", "a504k", nullptr},
}};

// Code 0 has a keyword here, so "default" reads back as 0 rather than -1.
constexpr std::array<NameEntry, SB_CAMERA_ALIGN_COUNT> kAligns = {{
    {"Default", "default", nullptr}, {"Center", "center", nullptr}, {"TopLeft", "topleft", nullptr},
}};

// The fallback code 0 has no keyword; the record defaults choose code 1.
constexpr std::array<NameEntry, SB_LIGHT_TYPE_COUNT> kLights = {{
    {"Unknown", nullptr, nullptr}, {"HeNe", "hene", nullptr},       {"Diode", "diode", nullptr},
    {"White", "white", nullptr},   {"Special", "special", nullptr}, {"LED", "led", nullptr},
}};

// Words are compared whole, so "stepnet" finds code 12, not the "renishaw_stepnet" entry at 11.
constexpr std::array<NameEntry, SB_POS_INSTR_COUNT> kPosInstrs = {{
    {"None", nullptr, nullptr},        {"Tolvan", "tolvan", nullptr},
    {"RDI", "rdi", nullptr},           {"Heid", "heid", nullptr},
    {"LCDMI", "lcdmi", nullptr},       {"MicroLYNX", "microlynx", nullptr},
    {"ZEncoder", "zencoder", nullptr}, {"USDED2", "usded2", nullptr},
    {"RDIA", "rdia", nullptr},         {"METRONICS", "metronics", nullptr},
    {"VTXRDIA", "vtxrdia", nullptr},   {"Renishaw_StepNet", "renishaw_stepnet", nullptr},
    {"StepNet", "stepnet", nullptr},
}};

constexpr std::array<NameEntry, SB_TEMP_SENSOR_COUNT> kTempSensors = {{
    {"None", nullptr, nullptr}, {"Euro2216e", "euro2216e", nullptr},
}};

constexpr std::array<NameEntry, SB_LLC_INSTR_COUNT> kLlcInstrs = {{
    {"None", nullptr, nullptr}, {"DD100MC", "dd100mc", nullptr},
    {"DD100MC_B", "dd100mc_b", nullptr}, {"DORN", "dorn", nullptr},
}};

}  // namespace

// Hands back the array as a read-only view sized by its count constant; the switch has no default
// branch.
std::span<const NameEntry> name_table(sb_name_table table) {
  switch (table) {
    case SB_TABLE_SYS_TYPE: return kSysTypes;
    case SB_TABLE_INSTR_BOARD: return kBoards;
    case SB_TABLE_FRAME_GRABBER: return kGrabbers;
    case SB_TABLE_CAMERA_TYPE: return kCameras;
    case SB_TABLE_CAMERA_ALIGN: return kAligns;
    case SB_TABLE_LIGHT_TYPE: return kLights;
    case SB_TABLE_POS_INSTR: return kPosInstrs;
    case SB_TABLE_TEMP_SENSOR: return kTempSensors;
    case SB_TABLE_LLC_INSTR: return kLlcInstrs;
  }
  // An unlisted selector gives an empty span, which name_of turns into "" and code_of_keyword into
  // -1 since its loop never runs.
  return {};
}

const char *name_of(sb_name_table table, int code) {
  auto entries = name_table(table);
  if (entries.empty()) return "";
  // Out-of-range codes become 0 before indexing, so sb_sysTypeName(-1) yields "Unknown"; the sign
  // test runs first so a negative code is never cast to a huge size_t.
  if (code < 0 || static_cast<std::size_t>(code) >= entries.size()) code = 0;
  return entries[static_cast<std::size_t>(code)].name;
}

// Keywords are stored lower-case and compared byte for byte, so the word must already be folded;
// sb_codeOfKeyword does that folding.
int code_of_keyword(sb_name_table table, std::string_view word) {
  // "special" is answered before any table search and yields SB_SYS_TYPE_SPECIAL; no system type
  // entry carries that word.
  if (table == SB_TABLE_SYS_TYPE && word == "special") return SB_SYS_TYPE_SPECIAL;
  auto entries = name_table(table);
  // The scan runs upward from code 0 and stops at the first match, so a word shared by two entries
  // of one table would give the lower code.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const NameEntry &e = entries[i];
    // Each keyword is tested for null first because building a string_view from a null pointer is
    // undefined.
    if ((e.keyword1 && word == e.keyword1) || (e.keyword2 && word == e.keyword2))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace quem::syscal

extern "C" {

// Each entry point fixes one table and passes the code unchanged, relying on name_of's fallback to
// entry 0.
const char *sb_sysTypeName(int code) try { return quem::syscal::name_of(SB_TABLE_SYS_TYPE, code); } QUEM_CATCH("")
const char *sb_instrBdName(int code) try { return quem::syscal::name_of(SB_TABLE_INSTR_BOARD, code); } QUEM_CATCH("")
const char *sb_frameGrabberName(int code) try { return quem::syscal::name_of(SB_TABLE_FRAME_GRABBER, code); } QUEM_CATCH("")
const char *sb_cameraTypeName(int code) try { return quem::syscal::name_of(SB_TABLE_CAMERA_TYPE, code); } QUEM_CATCH("")
const char *sb_cameraAlignName(int code) try { return quem::syscal::name_of(SB_TABLE_CAMERA_ALIGN, code); } QUEM_CATCH("")
const char *sb_lightTypeName(int code) try { return quem::syscal::name_of(SB_TABLE_LIGHT_TYPE, code); } QUEM_CATCH("")
const char *sb_posInstrName(int code) try { return quem::syscal::name_of(SB_TABLE_POS_INSTR, code); } QUEM_CATCH("")
const char *sb_tempSensorName(int code) try { return quem::syscal::name_of(SB_TABLE_TEMP_SENSOR, code); } QUEM_CATCH("")
const char *sb_llcInstrName(int code) try { return quem::syscal::name_of(SB_TABLE_LLC_INSTR, code); } QUEM_CATCH("")

int sb_codeOfKeyword(enum sb_name_table table, const char *word) try {
  // A null word gets -1, the same answer as an unknown word.
  if (word == nullptr) return -1;
  std::string lower(word);
  // Only ASCII A–Z are folded, independent of the C locale, so "VARO" becomes "varo" and finds
  // code 14 in the system type table.
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return quem::syscal::code_of_keyword(table, lower);
} QUEM_CATCH(-1)

}  // extern "C"
