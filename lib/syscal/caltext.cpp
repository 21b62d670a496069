/*
 * Makes the texts that the writer puts into a calibration file, so that the reader takes them back
 * as the same value. For a real, the file's format is tried first, then the shortest round-trip
 * text, then 17 significant digits. Each candidate is checked by parsing it with the reader's
 * locale-free converter and applying the reader's scale. Plain texts are quoted when they would
 * not read back as one token, and periods become colon-separated parts.
 */
#include "syscal/caltext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/chars.h"
#include "core/format.h"
#include "core/numscan.h"

namespace quem::syscal {

namespace {

// The text of a double as the reader converts it (locale-free).
bool parse(const std::string &text, double &v) {
  const char *end = text.c_str();
  // Comparing the end with the terminator rejects text that has trailing characters after the
  // number.
  return quem::scan_c_double(text.c_str(), v, end) == quem::NumberScan::ok && *end == '\0';
}

}  // namespace

// With fmt "%.6f" and a stored value of 0.1234567, the text "0.123457" reads back as a different
// value. The shortest text, "0.1234567", is returned instead. For a single-precision field, only
// the float values need to match.
std::string real_text(const char *fmt, double stored, double scale, bool single) {
  auto same = [&](const std::string &text) {
    double v = 0;
    if (!parse(text, v)) return false;
    v *= scale;
    return single ? static_cast<float>(v) == static_cast<float>(stored) : v == stored;
  };
  const double shown = scale == 1.0 ? stored : stored / scale;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::string text = quem::format(fmt, shown);
#pragma GCC diagnostic pop
  // Infinities and NaN are returned in the format's text without a read-back check.
  if (!std::isfinite(stored) || same(text)) return text;
  char buffer[64];
  auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(shown))
                  : std::to_chars(buffer, buffer + sizeof buffer, shown);
  std::string shortest(buffer, r.ptr);
  if (same(shortest)) return shortest;
  std::string full = quem::format("%.17g", shown);
  // When no candidate reads back exactly, the format's own text is kept.
  return same(full) ? full : text;
}

std::string f32(const char *fmt, float v) { return real_text(fmt, v, 1.0, true); }

std::string token_text(const char *s) {
  std::string t = s != nullptr ? s : "";
  for (char &c : t)
    if (c == '\r' || c == '\n') c = ' ';
  // A text is quoted when it is empty, longer than 81 characters, holds a blank, or begins with
  // punctuation, "#" or a quote.
  bool quote = t.empty() || t.size() > 81 || std::ranges::any_of(t, quem::chars::is_blank) ||
               std::string_view(",:[]#\"").find(t[0]) != std::string_view::npos;
  if (t.find('"') != std::string::npos) quote = false;  // cannot be quoted; kept as it is
  return quote ? "\"" + t + "\"" : t;
}

// 90061 seconds gives "1:01:01:01" with days and "25:01:01" without days.
std::string period_text(std::int64_t seconds, bool with_days) {
  if (seconds < 0) seconds = 0;
  const auto s = static_cast<long long>(seconds);
  if (with_days)
    return quem::format("%lld:%02lld:%02lld:%02lld", s / 86400, s / 3600 % 24, s / 60 % 60,
                        s % 60);
  return quem::format("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace quem::syscal
