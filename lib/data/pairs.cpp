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

#include "quem/dirs.h"
#include "quem/errors.h"
#include "sys/linereader.h"
#include "sys/savefile.h"
#include "sys/widepath.h"

namespace {

constexpr std::size_t kMaxLine = 511;
static_assert(sizeof(u_pair) == 8, "a pair is one element of a list8");

struct FileCloser {
  std::FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\r'; }

// The next token of `line` from `pos`, separated by blanks, commas or tabs.
std::string_view next_token(std::string_view line, std::size_t &pos) {
  while (pos < line.size() && is_separator(line[pos])) ++pos;
  std::size_t start = pos;
  while (pos < line.size() && !is_separator(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

// A whole token as a finite number that single precision can hold.
bool parse_coordinate(std::string_view token, float &out) {
  if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return false;
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
  out = static_cast<float>(value);
  return true;
}

// A line with nothing but blanks, tabs and carriage returns holds no token.
bool is_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r') return false;
  return true;
}

// "%13.6g" without regard to the locale.
void put_number(std::string &out, float value) {
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                              std::chars_format::general, 6);
  std::size_t n = static_cast<std::size_t>(result.ptr - digits);
  if (n < 13) out.append(13 - n, ' ');
  out.append(digits, n);
}

}  // namespace

extern "C" {

int u_read_pairs(const char *path, list8 *pairs) {
  if (path == nullptr || pairs == nullptr) {
    u_print("%s: no file name or list given\n", "u_read_pairs");
    return ERR_INVALID_PARAM;
  }
  std::FILE *f = quem::open_path(path, "rb");
  if (f == nullptr) {
    u_print("%s: cannot open file '%s'\n", "u_read_pairs", path);
    return ERR_CANT_OPEN_FILE;
  }
  FileCloser closer{f};
  quem::LineReader reader(f, kMaxLine);
  std::vector<u_pair> collected;
  std::string line, next;  // line: the last line read, shown with an error
  bool failed = false;
  while (!failed && reader.next(next)) {
    line.swap(next);
    if (line.empty() || line[0] == '#' || is_blank(line)) continue;
    std::size_t pos = 0;
    u_pair pair{};
    if (!parse_coordinate(next_token(line, pos), pair.x) || !parse_coordinate(next_token(line, pos), pair.y)) {
      failed = true;
      break;
    }
    try {
      if (collected.size() >= static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
      if (collected.size() == collected.capacity()) collected.reserve(collected.size() + 100);
      collected.push_back(pair);
    } catch (const std::bad_alloc &) {
      u_print("Out of memory\n");
      failed = true;
    }
  }
  if (!failed && reader.error()) {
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
  int result = list8_resize(pairs, static_cast<int32_t>(collected.size()), 0);
  if (result != 0) return result;
  std::memcpy(pairs->data, collected.data(), collected.size() * sizeof(u_pair));
  return 0;
}

int u_write_pairs(const char *path, const list8 *pairs) {
  if (pairs == nullptr || path == nullptr || pairs->count < 0 || (pairs->count > 0 && pairs->data == nullptr)) {
    u_print("%s: no file name or list given\n", "u_write_pairs");
    return ERR_INVALID_PARAM;
  }
  std::string native;
  quem::SaveFile out;
  if (!quem::native_path(path, native) || !out.open(native)) {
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
    if (text.size() >= 1 << 16 || i + 1 == pairs->count) {
      ok = std::fwrite(text.data(), 1, text.size(), out.stream()) == text.size();
      text.clear();
    }
  }
  if (!ok || !out.commit()) {
    u_print("%s: error writing file '%s'\n", "u_write_pairs", path);
    return ERR_CANT_WRITE_FILE;
  }
  return 0;
}

}  // extern "C"
