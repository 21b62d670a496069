// Narrow (UTF-8) and wide (UTF-16, host order) texts, and the formatter that
// builds a marked wide path text from a message format.
#include <cstdio>
#include <cstring>
#include <string>

#include "quem/errors.h"
#include "quem/sysutil.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace {

// The mark in host order. Stored as the first unit of a result, its bytes read FF FE on a
// little-endian host and FE FF on a big-endian one, which is what wide_path_order looks for.
constexpr u_wchar kMark = 0xFEFF;
// The same mark with its bytes swapped. A result that already starts with it is not marked again.
constexpr u_wchar kSwappedMark = 0xFFFE;

// Counts units up to the zero unit with no bound, so the text must be terminated.
std::size_t wide_length(const u_wchar *text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Appends a piece with printf-style width and left adjustment.
void append_padded(std::u16string &out, const std::u16string &piece, int width, bool left) {
  // The pad is how far the piece falls short of the width, or zero. For example, width 5 and piece
  // "ab" give 3 spaces, put before the piece unless left is set.
  std::size_t pad = width > 0 && static_cast<std::size_t>(width) > piece.size()
                        ? static_cast<std::size_t>(width) - piece.size()
                        : 0;
  if (!left) out.append(pad, u' ');
  out += piece;
  if (left) out.append(pad, u' ');
}


bool to_units(const std::string &narrow, std::u16string &out) {
  return quem::utf8_to_utf16(narrow, out);
}

}  // namespace

// Returns the bytes written including the terminator, or 0 on any failure. When dest is usable, it
// holds an empty text after a failure.
extern "C" size_t u_to_narrow(const u_wchar *wide, char *dest, size_t capacity) try {
  if (dest == nullptr || capacity == 0) return 0;
  dest[0] = '\0';
  if (wide == nullptr) return 0;
  std::u16string units(reinterpret_cast<const char16_t *>(wide), wide_length(wide));
  std::string out;
  // The whole conversion must fit with its terminator, or nothing is copied. Capacity 3 holds "ab"
  // but not "abc".
  if (!quem::utf16_to_utf8(units, out) || out.size() + 1 > capacity) return 0;
  std::memcpy(dest, out.c_str(), out.size() + 1);
  return out.size() + 1;
} QUEM_CATCH(0)

extern "C" size_t u_to_wide(const char *narrow, u_wchar *dest, size_t capacity) try {
  if (dest == nullptr || capacity == 0) return 0;
  dest[0] = 0;
  if (narrow == nullptr) return 0;
  std::u16string out;
  // Same contract as u_to_narrow, counted in units: the result is the number of units written
  // including the zero unit.
  if (!quem::utf8_to_utf16(narrow, out) || out.size() + 1 > capacity) return 0;
  std::memcpy(dest, out.data(), out.size() * sizeof(u_wchar));
  dest[out.size()] = 0;
  return out.size() + 1;
} QUEM_CATCH(0)

extern "C" bool u_wide_insert_first(u_wchar *text, size_t capacity, u_wchar c) try {
  if (text == nullptr) return false;
  std::size_t n = wide_length(text);
  // Room is needed for the new unit, the n existing units and the terminator. For example, "ab"
  // with capacity 4 fits.
  if (n + 2 > capacity) return false;
  // The terminator moves along with the text, so the result stays terminated.
  std::memmove(text + 1, text, (n + 1) * sizeof(u_wchar));
  text[0] = c;
  return true;
} QUEM_CATCH(false)

extern "C" void u_wide_remove_first(u_wchar *text) try {
  if (text == nullptr || text[0] == 0) return;
  std::size_t n = wide_length(text);
  // Shifts units 1 to n down by one; the last of them is the terminator.
  std::memmove(text, text + 1, n * sizeof(u_wchar));
} QUEM_CATCH_VOID

extern "C" int u_format_wide_path(const u_wide_value *values, int count, const char *format,
                                  u_wchar *dest, size_t capacity) try {
  // Clearing dest first leaves an empty text behind every failure that follows, including a result
  // too long for capacity.
  if (dest != nullptr && capacity > 0) dest[0] = 0;
  if (format == nullptr || dest == nullptr || (values == nullptr && count > 0)) return ERR_INVALID_PARAM;
  std::u16string out;
  std::string literal;
  int next = 0;
  // Literal bytes are gathered as UTF-8 and converted in one piece at each conversion or at the
  // end, so a multibyte character is never split. Invalid UTF-8 in the format fails the call.
  auto flush_literal = [&]() {
    std::u16string units;
    if (!to_units(literal, units)) return false;
    out += units;
    literal.clear();
    return true;
  };
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      literal.push_back(*p);
      continue;
    }
    if (p[1] == '%') {
      literal.push_back('%');
      ++p;
      continue;
    }
    // A '%' at the very end also reaches here and is refused below, since its conversion character
    // is the terminator.
    if (!flush_literal()) return ERR_INVALID_PARAM;
    // %[flags][width][.precision]conversion
    std::string piece_format = "%";
    const char *q = p + 1;
    bool left = false;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) {
      if (*q == '-') left = true;
      piece_format.push_back(*q++);
    }
    int width = 0;
    // Digits are taken until the value reaches 10000, and any digit still left is caught below. So
    // "%99999d" is accepted while "%123456d" is refused.
    while (*q >= '0' && *q <= '9' && width < 10000) {
      width = width * 10 + (*q - '0');
      piece_format.push_back(*q++);
    }
    int precision = -1;
    if (*q == '.') {
      piece_format.push_back(*q++);
      precision = 0;
      while (*q >= '0' && *q <= '9' && precision < 10000) {
        precision = precision * 10 + (*q - '0');
        piece_format.push_back(*q++);
      }
    }
    if (*q >= '0' && *q <= '9') return ERR_INVALID_PARAM;  // absurd width or precision
    const char conv = *q;
    if (conv == '\0' || std::strchr("sScCdiouxXeEfgG", conv) == nullptr) return ERR_INVALID_PARAM;
    // Each conversion consumes the next value in order. Fewer values than conversions fails the
    // call; extra values are ignored.
    if (next >= count) return ERR_INVALID_PARAM;
    const u_wide_value &value = values[next++];
    std::u16string piece;
    // Strings go through native_path, so an argument that is itself a wide path text is converted
    // to UTF-8 first. Precision then cuts UTF-16 units, and only the '-' flag affects padding.
    if (conv == 's' || conv == 'S') {
      std::string narrow;
      if (!quem::native_path(value.text != nullptr ? value.text : "(null)", narrow) ||
          !to_units(narrow, piece))
        return ERR_INVALID_PARAM;
      if (precision >= 0 && piece.size() > static_cast<std::size_t>(precision)) piece.resize(static_cast<std::size_t>(precision));
      append_padded(out, piece, width, left);
    } else if (conv == 'c' || conv == 'C') {
      // Only the low 16 bits of the integer become the single unit.
      piece.push_back(static_cast<char16_t>(value.integer & 0xFFFF));
      append_padded(out, piece, width, left);
    } else {
      piece_format.push_back(conv);
      char buffer[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // Floating conversions take the real value and the others take the integer, each with the
      // collected flags, width and precision.
      int n = std::strchr("eEfgG", conv) != nullptr
                  ? std::snprintf(buffer, sizeof buffer, piece_format.c_str(), value.real)
                  : std::snprintf(buffer, sizeof buffer, piece_format.c_str(), value.integer);
#pragma GCC diagnostic pop
      if (n < 0) return ERR_INVALID_PARAM;
      std::string text = static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                                     : std::string();
      // snprintf reports the full length even when it cut the output. A longer result is therefore
      // formatted again into a string of n+1 bytes and the terminator dropped; for example,
      // "%1000d" gives n = 1000.
      if (static_cast<std::size_t>(n) >= sizeof buffer) {
        text.resize(static_cast<std::size_t>(n) + 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (std::strchr("eEfgG", conv) != nullptr) std::snprintf(text.data(), text.size(), piece_format.c_str(), value.real);
        else std::snprintf(text.data(), text.size(), piece_format.c_str(), value.integer);
#pragma GCC diagnostic pop
        text.resize(static_cast<std::size_t>(n));
      }
      if (!to_units(text, piece)) return ERR_INVALID_PARAM;
      out += piece;
    }
    // The loop's ++p then moves past the conversion character.
    p = q;
  }
  if (!flush_literal()) return ERR_INVALID_PARAM;
  // The byte-order mark in host order makes the result a wide path text.
  if (out.empty() || (out[0] != kMark && out[0] != kSwappedMark)) out.insert(out.begin(), kMark);
  // The marked text plus its zero unit must fit, so "ab" needs 4 units.
  if (out.size() + 1 > capacity) return ERR_PARAM_OUT_OF_RANGE;
  std::memcpy(dest, out.data(), out.size() * sizeof(u_wchar));
  dest[out.size()] = 0;
  return 0;
} QUEM_CATCH(ERR_NO_MEM)
