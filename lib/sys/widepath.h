// The wide-path convention: a path text whose first two bytes are FF FE
// (UTF-16 little-endian) or FE FF (UTF-16 big-endian) carries a UTF-16 path
// after them, terminated by a zero unit. The file system takes UTF-8, so such
// a path is converted before it is used. Any other text is a narrow path.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quem {

// A wide path longer than this many UTF-16 units (without a terminator within
// them) is refused rather than read further.
inline constexpr std::size_t kMaxWidePathUnits = 4096;

enum class WideOrder { none, little, big };

// Which kind of path text this is (none for null, narrow or too short).
WideOrder wide_path_order(const char *path);

// The file-system path of a path text: a narrow path as it stands, a wide
// path converted to UTF-8. False for a null path, a wide path without a zero
// unit within kMaxWidePathUnits, or one that is not valid UTF-16.
bool native_path(const char *path, std::string &out);

// fopen on the file-system path of a path text; nullptr when the path cannot
// be converted or the file cannot be opened (errno set).
std::FILE *open_path(const char *path, const char *mode);

// UTF-16 code units (host order) to UTF-8 and back. False on an unpaired
// surrogate or an invalid UTF-8 sequence.
bool utf16_to_utf8(std::u16string_view units, std::string &out);
bool utf8_to_utf16(std::string_view text, std::u16string &out);

}  // namespace quem
