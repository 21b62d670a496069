// Coordinate-pair files: one "x y" pair per line.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/chars.h"
#include "core/numscan.h"
#include "quem/dirs.h"
#include "quem/errors.h"
#include "sys/linereader.h"
#include "sys/savefile.h"
#include "sys/textopen.h"
#include "core/boundary.h"

namespace {

// The longest line handed to LineReader.
constexpr std::size_t kMaxLine = 511;
static_assert(sizeof(u_pair) == 8, "a pair is one element of a list8");

// Commas and whatever chars::is_blank_cr accepts both split tokens, so "1.5, 2" gives two tokens.
bool is_separator(char c) { return c == ',' || quem::chars::is_blank_cr(c); }

// The next token of `line` from `pos`, separated by blanks, commas or tabs.
std::string_view next_token(std::string_view line, std::size_t &pos) {
  while (pos < line.size() && is_separator(line[pos])) ++pos;
  std::size_t start = pos;
  while (pos < line.size() && !is_separator(line[pos])) ++pos;
  // Once only separators remain, the token is empty.
  return line.substr(start, pos - start);
}

// A whole token as a finite number that single precision can hold.
bool parse_coordinate(std::string_view token, float &out) {
  double value = 0;
  if (!quem::scan_whole_real(token, value)) return false;
  // Rejects infinities, NaN and magnitudes beyond float, so the narrowing cast is always defined.
  // For example, 1e39 parses as a double but is refused here.
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
  out = static_cast<float>(value);
  return true;
}

// "%13.6g" without regard to the locale.
void put_number(std::string &out, float value) {
  char digits[32];
  // to_chars with general format and precision 6 gives the same digits as printf's %g in the C
  // locale. For example, 1.5 becomes "1.5" with ten spaces in front.
  auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                              std::chars_format::general, 6);
  std::size_t n = static_cast<std::size_t>(result.ptr - digits);
  if (n < 13) out.append(13 - n, ' ');
  out.append(digits, n);
}

}  // namespace

extern "C" {

// Every pair is gathered in a vector before the list is touched, so pairs ends up either filled or
// freed.
int u_read_pairs(const char *path, list8 *pairs) try {
  if (path == nullptr || pairs == nullptr) {
    u_print("%s: no file name or list given\n", "u_read_pairs");
    return ERR_INVALID_PARAM;
  }
  quem::UniqueFile file;
  switch (quem::open_text_file(path, quem::kPairsFileLimit, file)) {
    case quem::TextOpen::ok:
      break;
    case quem::TextOpen::cant_open:
      u_print("%s: cannot open file '%s'\n", "u_read_pairs", path);
      return ERR_CANT_OPEN_FILE;
    case quem::TextOpen::not_regular:
      u_print("%s: cannot read '%s': not a regular file\n", "u_read_pairs", path);
      return ERR_CANT_READ_FILE;
    case quem::TextOpen::too_large:
      u_print("%s: cannot read '%s': larger than %llu bytes\n", "u_read_pairs", path,
              static_cast<unsigned long long>(quem::kPairsFileLimit));
      return ERR_CANT_READ_FILE;
  }
  quem::LineReader reader(file.get(), kMaxLine, quem::kPairsFileLimit);
  std::vector<u_pair> collected;
  std::string line, next;  // line: the last line read, shown with an error
  bool failed = false;
  while (!failed && reader.next(next)) {
    // The swap keeps the line just read in line, so an error report can show it.
    line.swap(next);
    // Empty lines, lines starting with '#' and lines of only separator-like characters are
    // skipped.
    if (line.empty() || line[0] == '#' || quem::chars::all_of(line, quem::chars::is_blank_cr)) continue;
    std::size_t pos = 0;
    u_pair pair{};
    // Only the first two tokens are read, and anything after them on the line is ignored.
    if (!parse_coordinate(next_token(line, pos), pair.x) || !parse_coordinate(next_token(line, pos), pair.y)) {
      failed = true;
      break;
    }
    try {
      // The cap comes from list8's int32 count. Going past it is reported in the same way as
      // running out of memory.
      if (collected.size() >= static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
      collected.push_back(pair);  // grows geometrically
    } catch (const std::bad_alloc &) {
      u_print("Out of memory\n");
      failed = true;
    }
  }
  if (!failed && reader.error()) {
    if (reader.over_limit())
      u_print("%s: '%s' grew past %llu bytes while it was read\n", "u_read_pairs", path,
              static_cast<unsigned long long>(quem::kPairsFileLimit));
    // After a reader error, the last good line is not the cause, so it is cleared and not shown.
    line.clear();
    failed = true;
  }
  if (!failed && collected.empty()) {
    u_print("No coordinate pair data found.\n");
    failed = true;
  }
  if (failed) {
    list8_free(pairs);
    u_print("Error in data file %s\n", path);
    if (reader.line_number() > 0) u_print("Line %ld:\n%s\n", reader.line_number(), line.c_str());
    return ERR_CANT_READ_FILE;
  }
  // keep=0 sizes the block to exactly the pairs read. resize does not copy old data, so memcpy
  // supplies all of it.
  int result = list8_resize(pairs, static_cast<int32_t>(collected.size()), 0);
  if (result != 0) return result;
  std::memcpy(pairs->data, collected.data(), collected.size() * sizeof(u_pair));
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

int u_write_pairs(const char *path, const list8 *pairs) try {
  // A count of 0 is allowed and writes an empty file, but a positive count needs data.
  if (pairs == nullptr || path == nullptr || pairs->count < 0 || (pairs->count > 0 && pairs->data == nullptr)) {
    u_print("%s: no file name or list given\n", "u_write_pairs");
    return ERR_INVALID_PARAM;
  }
  quem::SaveFile out(quem::SavePolicy::config());
  if (!out.open_path(path)) {
    u_print("%s: cannot create file '%s'\n", "u_write_pairs", path);
    return ERR_CANT_OPEN_FILE;
  }
  const auto *items = static_cast<const u_pair *>(pairs->data);
  std::string text;
  bool ok = true;
  for (int32_t i = 0; ok && i < pairs->count; ++i) {
    put_number(text, items[i].x);
    text += ' ';
    put_number(text, items[i].y);
    text += '\n';
    // Text is flushed in chunks of about 64 KiB and after the last pair, so memory stays bounded
    // for long lists.
    if (text.size() >= 1 << 16 || i + 1 == pairs->count) {
      ok = out.write(text.data(), text.size());
      text.clear();
    }
  }
  // If a write failed, commit is not attempted.
  if (!ok || !out.commit()) {
    u_print("%s: error writing file '%s'\n", "u_write_pairs", path);
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

}  // extern "C"
