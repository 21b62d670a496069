/*
 * Recognizes path texts that carry a UTF-16 path after a byte-order mark, and turns any path text
 * into the UTF-8 path the file system takes. wide_path_order inspects the first two bytes.
 * native_path decodes the units in the detected order and hands them to utf16_to_utf8, and
 * open_path is fopen on that result. utf8_to_utf16 is the reverse conversion. Both converters
 * clear out first and answer malformed input with false rather than replacing it.
 */
#include "sys/widepath.h"

#include <cerrno>

namespace quem {

WideOrder wide_path_order(const char *path) {
  if (path == nullptr || path[0] == '\0') return WideOrder::none;
  auto b0 = static_cast<unsigned char>(path[0]);
  // path[1] is read only after path[0] is known to be non-zero, so at worst it is the terminator.
  auto b1 = static_cast<unsigned char>(path[1]);
  if (b0 == 0xFF && b1 == 0xFE) return WideOrder::little;
  if (b0 == 0xFE && b1 == 0xFF) return WideOrder::big;
  return WideOrder::none;
}

bool utf16_to_utf8(std::u16string_view units, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A high surrogate must be followed by a low one. For example, D83D DE00 combines to 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size()) return false;
      char32_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    // The byte count follows the value: 1 below 0x80, 2 below 0x800, 3 below 0x10000, else 4. For
    // example, 0x1F600 becomes F0 9F 98 80.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

bool utf8_to_utf16(std::string_view text, std::u16string &out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c;
    std::size_t extra;
    // The lead byte fixes how many continuation bytes follow. A stray continuation byte, or a lead
    // of F8 or above, is refused.
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else return false;
    // All continuation bytes must lie inside the text, and the last one is at i + extra.
    if (extra > 0 && i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Refuse overlong forms, surrogates and values beyond Unicode.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the continuation count, so overlong forms fail. For example, C0 80
    // decodes to 0, which is below 0x80.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Values past 0xFFFF become a surrogate pair, so 0x1F600 gives D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
    i += extra + 1;
  }
  return true;
}

bool native_path(const char *path, std::string &out) {
  if (path == nullptr) return false;
  WideOrder order = wide_path_order(path);
  if (order == WideOrder::none) {
    out = path;
    return true;
  }
  // Read units pairwise after the mark and stop at the zero unit; never look
  // past a bounded number of units.
  const auto *bytes = reinterpret_cast<const unsigned char *>(path) + 2;
  std::u16string units;
  for (std::size_t i = 0;; ++i) {
    // Refusing at the bound stops the read from running on when no zero unit comes.
    if (i >= kMaxWidePathUnits) return false;
    unsigned lo = bytes[2 * i], hi = bytes[2 * i + 1];
    // Little order reads the first byte of each pair as the low byte; big order reads it as the
    // high byte.
    char16_t unit = order == WideOrder::little ? static_cast<char16_t>(lo | (hi << 8))
                                               : static_cast<char16_t>((lo << 8) | hi);
    if (unit == 0) break;
    units.push_back(unit);
  }
  // A mark followed at once by the zero unit gives an empty path and true.
  return utf16_to_utf8(units, out);
}

std::FILE *open_path(const char *path, const char *mode) {
  std::string native;
  // errno is set to EINVAL only for a conversion failure; otherwise fopen sets it.
  if (!native_path(path, native)) {
    errno = EINVAL;
    return nullptr;
  }
  return std::fopen(native.c_str(), mode);
}

}  // namespace quem
