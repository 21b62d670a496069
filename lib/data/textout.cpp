/*
 * Formats numbers with std::to_chars, which ignores the locale, and writes NaN itself to keep its
 * sign. It pads or bounds text fields, and builds the ctime text from localtime_r fields and
 * English name tables. The grid cell texts sit in one table, filled once on the first cell7 call,
 * in a BulkBuffer that is never freed or else in a static array. BlockWriter keeps the first write
 * error and refuses every later write.
 */
#include "data/textout.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sys/filehandle.h"

namespace quem::text {

namespace {

template <typename... Args>
void append_chars(std::string &out, Args... args) {
  char buffer[400];  // "%f" of the largest double needs 317 characters
  // The trailing args select the conversion, so one helper serves integers and both floating
  // formats. Only the characters to_chars produced are appended.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, args...);
  out.append(buffer, result.ptr);
}

// glibc prints "-nan" for a NaN with its sign bit set; to_chars may not.
bool append_nan(std::string &out, double value) {
  if (!std::isnan(value)) return false;
  out += std::signbit(value) ? "-nan" : "nan";
  return true;
}

}  // namespace

void append_int(std::string &out, long long value) { append_chars(out, value); }

void append_g(std::string &out, double value) {
  if (append_nan(out, value)) return;
  append_chars(out, value, std::chars_format::general, 6);
}

void append_f(std::string &out, double value) {
  if (append_nan(out, value)) return;
  append_chars(out, value, std::chars_format::fixed, 6);
}

void append_fixed(std::string &out, double value, int width, int precision) {
  std::string text;
  precision = std::clamp(precision, 0, 60);  // the buffer holds 308 digits and 60 decimals
  if (!append_nan(text, value)) append_chars(text, value, std::chars_format::fixed, precision);
  // This only pads: text longer than width is kept whole, so width 4 with 3.14159 at precision 3
  // gives "3.142" (5 characters).
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - text.size(), ' ');
  out += text;
}

std::size_t bounded_length(const char *text, std::size_t max) {
  if (text == nullptr) return 0;
  const void *end = std::memchr(text, '\0', max);
  return end == nullptr ? max : static_cast<std::size_t>(static_cast<const char *>(end) - text);
}

void append_field(std::string &out, const char *text, std::size_t width) {
  std::size_t n = bounded_length(text, width);
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  // n never exceeds width, so the pad is width - n: width 8 and "abc" give "abc" and five blanks.
  out.append(width - n, ' ');
}

bool append_ctime(std::string &out, std::int64_t seconds) {
  static constexpr std::array<const char *, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
  static constexpr std::array<const char *, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  tzset();  // localtime_r need not look at TZ again by itself
  if (localtime_r(&t, &local) == nullptr) return false;
  // The range check guards the indexes into the name tables.
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11)
    return false;
  auto two = [&out](int v) {
    // Two digits even below ten: 7 gives "07".
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
  };
  out += kDays[static_cast<std::size_t>(local.tm_wday)];
  out += ' ';
  out += kMonths[static_cast<std::size_t>(local.tm_mon)];
  out += ' ';
  two(local.tm_mday);
  out += ' ';
  two(local.tm_hour);
  out += ':';
  two(local.tm_min);
  out += ':';
  two(local.tm_sec);
  out += ' ';
  // tm_year counts years from 1900.
  append_int(out, static_cast<long long>(local.tm_year) + 1900);
  return true;
}

namespace {

// One 8-byte slot per 16-bit value: 512 KiB, within one 2 MiB BulkBuffer.
constexpr std::size_t kCellTableBytes = 65536 * 8;

void fill_cell_table(char *bytes) {
  for (int v = -32768; v <= 32767; ++v) {
    char *p = bytes + static_cast<std::size_t>(v + 32768) * 8;
    std::memset(p, ' ', 8);
    char digits[8];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    std::size_t n = static_cast<std::size_t>(r.ptr - digits);
    // Right-aligned in the first seven bytes, leaving the memset blank as the eighth. For example,
    // -5 gives five blanks, "-5", then a blank, and -32768 takes six of the seven.
    std::memcpy(p + 7 - n, digits, n);
  }
}

// The 65536 cell texts, eight bytes apart: seven characters and a blank. They
// live in a huge page when one can be had (kept for the life of the process),
// else in a static array.
const char *cell_table() {
  // A function-local static is initialised once, even under threads, so the table is filled once.
  static const char *const table = [] {
    static BulkBuffer *block = new BulkBuffer;
    static char fallback[kCellTableBytes];
    char *bytes = block->data() != nullptr ? block->data() : fallback;
    fill_cell_table(bytes);
    return bytes;
  }();
  return table;
}

}  // namespace

BulkBuffer::BulkBuffer() : data_(static_cast<char *>(std::aligned_alloc(kSize, kSize))) {
  // The result of the huge-page advice is ignored; the memory is usable either way.
  if (data_ != nullptr) (void)madvise(data_, kSize, MADV_HUGEPAGE);
}

BulkBuffer::~BulkBuffer() { std::free(data_); }

const char *cell7(int value) {
  return cell_table() + static_cast<std::size_t>(value + 32768) * 8;
}

bool BlockWriter::write(const char *data, std::size_t size) {
  if (error_ != 0) return false;
  if (quem::write_all(fd_, data, size)) return true;
  // EIO is kept when errno is 0, so failed() is true after any failure.
  error_ = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace quem::text
