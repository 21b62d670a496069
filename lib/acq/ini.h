// A reader of Windows-style profile (INI) files, as the device library's
// "VtAcq.ini" is written: "[section]" lines, "key=value" lines, comment lines
// beginning with ';'. Section and key match without regard to case; blanks
// around a name or value are dropped. The first matching key of the first
// matching section wins. Lines come through the one line reader.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quem::acq {

// Files larger than this are not profile files; the read stops there.
inline constexpr std::size_t kIniFileLimit = 1 << 20;

// The value of `key` in `section` of the stream, at most `max_chars`
// characters; `fallback` when the section or key is missing or the stream
// cannot be read.
std::string ini_value(std::FILE *stream, const std::string &section, const std::string &key,
                      const std::string &fallback, std::size_t max_chars);

// The same for a file by path (fallback when the file cannot be opened).
std::string ini_file_value(const std::string &path, const std::string &section,
                           const std::string &key, const std::string &fallback,
                           std::size_t max_chars);

}  // namespace quem::acq
