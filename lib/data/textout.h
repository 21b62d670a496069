// Text output shared by the grid and fringe file writers: locale-free number
// formatting with the exact bytes of the C formats the files are defined by,
// bounded text fields, the ctime form of a time stamp, the seven-character
// grid cells, and a large-block writer that checks every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quem::text {

// Grid and fringe files end every line with CR LF, on every platform.
inline constexpr std::string_view kLineEnd = "\r\n";

// Decimal integer, as "%d" / "%hd" / "%ld" print it.
void append_int(std::string &out, long long value);

// As printf "%g" (precision 6, trailing zeros removed) in the "C" locale,
// whatever the process locale is. "inf", "-inf", "nan" and "-nan" as glibc.
void append_g(std::string &out, double value);

// As printf "%f" (six decimals) in the "C" locale.
void append_f(std::string &out, double value);

// As printf "%*.*f" (right-aligned in width, precision decimals) in the "C"
// locale. The precision is kept within 0..60.
void append_fixed(std::string &out, double value, int width, int precision);

// As printf "%-*.*s" with the same width twice: the text up to its terminator
// but at most width bytes, padded with blanks to width. A CR or LF inside the
// text is written as a blank, so a text field never breaks a line. A null
// text counts as empty.
void append_field(std::string &out, const char *text, std::size_t width);

// Length of a text up to its terminator, at most max (a field that is not
// terminated within its size is never read past it).
std::size_t bounded_length(const char *text, std::size_t max);

// The ctime form of a time stamp in local time (TZ), with a two-digit day and
// without a line end: "Fri Jul 08 14:03:59 2011". Month and day names are the
// English ones whatever the process locale. False (nothing appended) when the
// time cannot be converted.
bool append_ctime(std::string &out, std::int64_t seconds);

// The "%7d" text of a grid value: seven characters, right-aligned. The value
// must lie in -32768..32767. The returned pointer addresses eight readable
// bytes (the eighth is a blank), so a caller may copy eight at a time. The
// texts lie in one table, eight bytes apart: cell7(v) is
// cell7(-32768) + (v + 32768) * 8, so a hot loop may index it directly.
const char *cell7(int value);

// A buffer for bulk text of up to 2 MiB, aligned to 2 MiB and advised as a
// transparent huge page: one page fault instead of hundreds (each is costly
// on a virtual machine). data() is null when no memory could be had.
class BulkBuffer {
 public:
  static constexpr std::size_t kSize = std::size_t{2} << 20;
  BulkBuffer();
  ~BulkBuffer();
  BulkBuffer(const BulkBuffer &) = delete;
  BulkBuffer &operator=(const BulkBuffer &) = delete;
  char *data() const { return data_; }

 private:
  char *data_;
};

// Writes large blocks to a file descriptor, retrying short and interrupted
// writes. The first failure is kept (its errno) and every later write is
// skipped, so a caller may check once at the end.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) {}
  bool write(const char *data, std::size_t size);
  bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace quem::text
