// Hexadecimal texts, phase-resolution names and system error texts.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quem/errors.h"
#include "quem/sysutil.h"
#include "core/boundary.h"

namespace {

constexpr int kHexTextSize = 100;

// "0x" and every bit of `value` in upper-case hexadecimal digits, in a
// per-thread buffer of each width.
template <typename Bits, typename Value>
const char *hex_bits(Value value) {
  static_assert(sizeof(Bits) == sizeof(Value));
  // One buffer per thread for each width, so the next float, or the next double, call on the same
  // thread overwrites the text returned; digits are zero-padded to 8 for a float and 16 for a
  // double.
  thread_local char text[2 + 2 * sizeof(Bits) + 1];
  const auto bits = std::bit_cast<Bits>(value);
  std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * sizeof(Bits)),
                static_cast<unsigned long long>(bits));
  return text;
}

}  // namespace

extern "C" const char *u_hex_text(const void *bytes, int count, int step) try {
  thread_local char text[kHexTextSize];
  // A negative count or null bytes gives just "0x".
  if (count < 0 || bytes == nullptr) count = 0;
  // At most 48 bytes fit: 2 + 96 digits and the terminator fill 99 of the 100 bytes; a longer
  // count gives "0x*".
  if (2 * static_cast<long>(count) + 3 > kHexTextSize - 1) {
    std::snprintf(text, sizeof text, "0x*");
    return text;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  auto p = static_cast<const unsigned char *>(bytes);
  int n = 0;
  text[n++] = '0';
  text[n++] = 'x';
  for (int i = 0; i < count; ++i) {
    unsigned char b = *p;
    text[n++] = kDigits[b >> 4];
    text[n++] = kDigits[b & 0x0F];
    // Bytes are read step apart, so step 1 reads them in order and step 0 repeats the first; p
    // moves only between bytes, never past the last one read.
    if (i + 1 < count) p += step;
  }
  text[n] = '\0';
  return text;
} QUEM_CATCH("")

extern "C" const char *u_hex_float(float value) try {
  return hex_bits<std::uint32_t>(value);
} QUEM_CATCH("")

extern "C" const char *u_hex_double(double value) try {
  return hex_bits<std::uint64_t>(value);
} QUEM_CATCH("")

extern "C" const char *u_phase_res_name(int code) try {
  static const char *const kNames[] = {"LO", "HI", "SUPER"};
  thread_local char text[32];
  // Codes outside 0 to 2 read UNKNOWN, so 5 gives "UNKNOWN (5)"; the per-thread buffer is reused
  // by the next call.
  const char *name = code >= 0 && code <= 2 ? kNames[code] : "UNKNOWN";
  std::snprintf(text, sizeof text, "%s (%d)", name, code);
  return text;
} QUEM_CATCH("")

extern "C" char *u_system_error_text(int code, char *buffer) try {
  if (buffer == nullptr) return buffer;
  // strerrordesc_np knows only the numbers that have a message (no
  // "Unknown error" text, no locale): exactly what is asked for here.
  const char *text = strerrordesc_np(code);
  if (text == nullptr) {
    // Codes without a message print as eight hex digits, so -1 gives System error code 0xFFFFFFFF.
    std::snprintf(buffer, U_SYSTEM_ERROR_TEXT_SIZE, "System error code 0x%8.8X",
                  static_cast<unsigned>(code));
    return buffer;
  }
  // Only the first line of the message is kept, cut to the buffer size.
  std::size_t n = std::strcspn(text, "\r\n");
  if (n > U_SYSTEM_ERROR_TEXT_SIZE - 1) n = U_SYSTEM_ERROR_TEXT_SIZE - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
} QUEM_CATCH(buffer)

extern "C" void u_report_system_error(int code) try {
  char text[U_SYSTEM_ERROR_TEXT_SIZE];
  u_print("%s\n", u_system_error_text(code, text));
} QUEM_CATCH_VOID
