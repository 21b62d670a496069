// Header description block: one table describes the twenty lines, their
// keywords and the record fields they carry; the writer prints it and the
// reader parses by it.
#include "quem/hdrblock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "data/hdrtext.h"
#include "data/keytable.h"
#include "data/textout.h"
#include "data/textscan.h"
#include "quem/errors.h"
#include "core/boundary.h"

namespace {

// What a value of a block line is and where it goes.
enum class Kind : std::uint8_t {
  i16,         // int16 field, "%hd"
  i32,         // int32 field, "%d"
  f32,         // float field, "%g" (read as "%f")
  text,        // quoted text of a fixed width, trimmed when read
  win_width,   // the window's width
  win_height,  // the window's height
  shift,       // the shift count
  sys3,        // sys_3, or sys_3_wide when that is not 0
};

enum class Rec : std::uint8_t { header, sw_info, none };

struct Value {
  Kind kind;
  Rec rec;
  std::size_t offset;  // within the record
  std::size_t width;   // texts: characters between the quotes
};

struct LineDef {
  std::string_view key;
  int code;
  std::size_t count;
  std::array<Value, 5> values;
};

constexpr Value H16(std::size_t off) { return {Kind::i16, Rec::header, off, 0}; }
constexpr Value H32(std::size_t off) { return {Kind::i32, Rec::header, off, 0}; }
constexpr Value HF(std::size_t off) { return {Kind::f32, Rec::header, off, 0}; }
constexpr Value HT(std::size_t off, std::size_t width) { return {Kind::text, Rec::header, off, width}; }
constexpr Value S16(std::size_t off) { return {Kind::i16, Rec::sw_info, off, 0}; }
constexpr Value ST(std::size_t off, std::size_t width) { return {Kind::text, Rec::sw_info, off, width}; }
constexpr Value Special(Kind kind) { return {kind, Rec::none, 0, 0}; }

#define H(field) offsetof(df_header, field)
#define S(field) offsetof(df_sw_info, field)

// The lines in the order the writer emits them.
constexpr std::array<LineDef, 20> kLines = {{
    {"REQ", HDR_REQ, 5, {H16(H(req_1)), H16(H(req_2)), HF(H(req_3)), HF(H(req_4)), HF(H(req_5))}},
    {"TMS", HDR_TMS, 1, {H32(H(time_stamp))}},
    {"SWI", HDR_SWI, 5,
     {S16(S(sw_type)), S16(S(sw_num1)), S16(S(sw_num2)), S16(S(sw_num3)), ST(S(sw_text), 29)}},
    {"COM", HDR_COM, 1, {HT(H(comment), 81)}},
    {"SRC", HDR_SRC, 3, {H16(H(src_1)), Special(Kind::win_width), Special(Kind::win_height)}},
    {"MAG", HDR_MAG, 4, {HF(H(mag_1)), HF(H(mag_2)), HF(H(mag_3)), H16(H(mag_4))}},
    {"ACQ", HDR_ACQ, 1, {H16(H(acq))}},
    {"IAC", HDR_IAC, 1, {H16(H(iac))}},
    {"RMP", HDR_RMP, 3, {H16(H(rmp_1)), H16(H(rmp_2)), H16(H(rmp_3))}},
    {"LLV", HDR_LLV, 3, {H16(H(llv_1)), HF(H(llv_2)), HF(H(llv_3))}},
    {"MOD", HDR_MOD, 2, {H32(H(mod_1)), H32(H(mod_2))}},
    {"CON", HDR_CON, 4, {H32(H(con_1)), H16(H(con_2)), HF(H(con_3)), H16(H(con_4))}},
    {"SGN", HDR_SGN, 1, {H16(H(sgn))}},
    {"SYS", HDR_SYS, 4, {H16(H(sys_1)), H16(H(sys_2)), Special(Kind::sys3), H16(H(sys_4))}},
    {"ONM", HDR_ONM, 1, {HT(H(onm), 11)}},
    {"PNM", HDR_PNM, 1, {HT(H(pnm), 39)}},
    {"PAC", HDR_PAC, 1, {H16(H(pac))}},
    {"SCF", HDR_SCF, 2, {H16(H(phase_res)), Special(Kind::shift)}},
    {"ERR", HDR_ERR, 2, {H16(H(err_num)), HT(H(err_text), 27)}},
    {"PSN", HDR_PSN, 1, {HT(H(psn), 39)}},
}};

#undef H
#undef S

// Every text width leaves room for the terminator in its field.
static_assert(sizeof(df_sw_info::sw_text) == 29 + 1 && sizeof(df_header::comment) == 81 + 1 &&
              sizeof(df_header::onm) == 11 + 1 && sizeof(df_header::pnm) == 39 + 1 &&
              sizeof(df_header::err_text) == 27 + 1 && sizeof(df_header::psn) == 39 + 1);

// (keyword, code) sorted by keyword for binary search, made from kLines.
using quem::data::KeywordEntry;

constexpr std::array<KeywordEntry, kLines.size()> make_keyword_table() {
  std::array<KeywordEntry, kLines.size()> table{};
  for (std::size_t i = 0; i < kLines.size(); ++i) table[i] = {kLines[i].key, kLines[i].code};
  std::sort(table.begin(), table.end(), quem::data::keyword_less);
  return table;
}
constexpr auto kKeywords = make_keyword_table();

const LineDef *line_of_code(int code) {
  for (const LineDef &line : kLines)
    if (line.code == code) return &line;
  return nullptr;
}

// Where the values go (writer: const access through the same pointers).
struct Target {
  df_header *header;
  df_sw_info *sw_info;
  wn_window *window;
  int *shift;
};

unsigned char *field_address(const Target &t, const Value &v) {
  unsigned char *base = v.rec == Rec::header ? reinterpret_cast<unsigned char *>(t.header)
                                             : reinterpret_cast<unsigned char *>(t.sw_info);
  return base + v.offset;
}

template <typename T>
T load(const unsigned char *p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void store(unsigned char *p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// ---- writing ----------------------------------------------------------------

void append_line(std::string &out, const LineDef &line, const Target &t, std::string_view eol) {
  out += "! ";
  out += line.key;
  for (std::size_t i = 0; i < line.count; ++i) {
    const Value &v = line.values[i];
    out += ' ';
    switch (v.kind) {
      case Kind::i16:
        quem::text::append_int(out, load<std::int16_t>(field_address(t, v)));
        break;
      case Kind::i32:
        quem::text::append_int(out, load<std::int32_t>(field_address(t, v)));
        break;
      case Kind::f32:
        quem::text::append_g(out, load<float>(field_address(t, v)));
        break;
      case Kind::text:
        out += '"';
        quem::text::append_field(out, reinterpret_cast<const char *>(field_address(t, v)), v.width);
        out += '"';
        break;
      case Kind::win_width:
        quem::text::append_int(out, t.window->width);
        break;
      case Kind::win_height:
        quem::text::append_int(out, t.window->height);
        break;
      case Kind::shift:
        quem::text::append_int(out, *t.shift);
        break;
      case Kind::sys3:
        quem::text::append_int(out, t.header->sys_3_wide != 0 ? t.header->sys_3_wide
                                                              : t.header->sys_3);
        break;
    }
  }
  out += eol;
}

// ---- reading ----------------------------------------------------------------

constexpr std::size_t kMaxLine = 511;
constexpr std::size_t kMaxToken = 95;  // a keyword token is cut at this length

using quem::text::Scanner;
using quem::text::trim;

struct ReadState {
  bool req_seen = false;
  bool src_seen = false;
  bool scf_parsed = false;
};

// Parses the values of one known line; false when fewer values are found.
bool parse_line(const LineDef &line, Scanner &scan, const Target &t, ReadState &state) {
  for (std::size_t i = 0; i < line.count; ++i) {
    const Value &v = line.values[i];
    std::uint64_t n = 0;
    float f = 0;
    switch (v.kind) {
      case Kind::i16:
        if (!scan.integer(n)) return false;
        store(field_address(t, v), static_cast<std::int16_t>(n));
        break;
      case Kind::i32:
        if (!scan.integer(n)) return false;
        store(field_address(t, v), static_cast<std::int32_t>(n));
        break;
      case Kind::f32:
        if (!scan.real(f)) return false;
        store(field_address(t, v), f);
        break;
      case Kind::text: {
        char *dest = reinterpret_cast<char *>(field_address(t, v));
        if (!scan.quoted(v.width, dest)) return false;
        trim(dest);
        break;
      }
      case Kind::win_width:
        if (!scan.integer(n)) return false;
        t.window->width = static_cast<std::int16_t>(n);
        break;
      case Kind::win_height:
        if (!scan.integer(n)) return false;
        t.window->height = static_cast<std::int16_t>(n);
        break;
      case Kind::shift:
        if (!scan.integer(n)) return false;
        *t.shift = static_cast<std::int32_t>(n);
        break;
      case Kind::sys3: {
        if (!scan.integer(n)) return false;
        auto wide = static_cast<std::int32_t>(n);
        t.header->sys_3 = static_cast<std::int16_t>(wide);
        t.header->sys_3_wide = (wide > 65535 || wide < -32768) ? wide : 0;
        break;
      }
    }
  }
  if (line.code == HDR_REQ) state.req_seen = true;
  if (line.code == HDR_SRC) state.src_seen = true;
  if (line.code == HDR_SCF) state.scf_parsed = true;
  return true;
}

// Reads the rest of a line (after its first character) up to LF; keeps at
// most kMaxLine characters and drops a CR right before the LF. False when the
// file ends before the line end.
bool read_rest_of_line(std::FILE *stream, std::string &line) {
  line.clear();
  for (;;) {
    int c = std::getc(stream);
    if (c == EOF) return false;
    if (c == '\n') break;
    if (line.size() < kMaxLine) line += static_cast<char>(c);
  }
  return true;
}

}  // namespace

namespace quem::data {

void append_header_block(std::string &out, const df_header &header, const df_sw_info &sw_info,
                         int shift, int width, int height, std::string_view line_end) {
  wn_window window{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
  Target t{const_cast<df_header *>(&header), const_cast<df_sw_info *>(&sw_info), &window, &shift};
  for (const LineDef &line : kLines) append_line(out, line, t, line_end);
}

}  // namespace quem::data

extern "C" {

void hdr_write_block(FILE *stream, const df_header *header, const df_sw_info *sw_info, int shift,
                     const wn_window *window) try {
  if (stream == nullptr || header == nullptr || sw_info == nullptr || window == nullptr) return;
  std::string text;
  quem::data::append_header_block(text, *header, *sw_info, shift, window->width, window->height);
  std::fwrite(text.data(), 1, text.size(), stream);
} QUEM_CATCH_VOID

int hdr_keyword(char *token) try {
  return quem::data::lookup_keyword(token, kKeywords, HDR_LINE_END, HDR_UNKNOWN);
} QUEM_CATCH(HDR_UNKNOWN)

int hdr_read_block(FILE *stream, df_header *header, df_sw_info *sw_info, wn_window *window,
                   int *shift, int *line) try {
  if (stream == nullptr || header == nullptr || sw_info == nullptr || window == nullptr ||
      shift == nullptr || line == nullptr)
    return ERR_INVALID_PARAM;
  Target t{header, sw_info, window, shift};
  ReadState state;
  std::string text;
  int error = 0;
  int first = EOF;
  for (;;) {
    first = std::getc(stream);
    if (first != '!') break;
    bool complete = read_rest_of_line(stream, text);
    if (*line < std::numeric_limits<int>::max()) ++*line;
    if (!complete) {
      error = ERR_PREMATURE_EOF;
      break;
    }
    Scanner scan(text);
    std::string_view key = scan.token();
    char token[kMaxToken + 1];
    std::size_t n = std::min(key.size(), kMaxToken);
    std::memcpy(token, key.data(), n);
    token[n] = '\0';
    // An over-long token is cut; no keyword is that long, so it is unknown.
    const LineDef *def = key.size() > kMaxToken ? nullptr : line_of_code(hdr_keyword(token));
    if (def == nullptr) continue;  // an empty or unknown keyword: skipped
    if (!parse_line(*def, scan, t, state)) {
      error = ERR_CORRUPT_DATA_FILE;
      break;
    }
  }
  if (error == 0) {
    if (!state.src_seen) header->src_1 = 1;
    if (!state.scf_parsed) {
      header->phase_res = 0;
      *shift = -1;
    }
    // The line after the block is left whole for the caller.
    if (first != EOF) std::ungetc(first, stream);
    if (!state.req_seen) {
      u_print("%s", "Header is missing line beginning with \"! REQ\"\n");
      return ERR_CORRUPT_DATA_FILE;
    }
    return 0;
  }
  if (!state.scf_parsed) {
    header->phase_res = 0;
    *shift = -1;
  }
  u_print("Error reading line %d\n", *line);
  return error;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
