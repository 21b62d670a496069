// Profile (INI) file lookup on the one line reader; see ini.h.
#include "acq/ini.h"

#include "core/chars.h"
#include "sys/filehandle.h"
#include "sys/linereader.h"
#include "sys/textopen.h"

namespace quem::acq {

namespace {

// Leading and trailing blanks are removed; a string of only blanks becomes empty.
std::string trim(const std::string &text) {
  std::size_t b = 0, e = text.size();
  while (b < e && chars::is_space(text[b])) ++b;
  while (e > b && chars::is_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Compares names of equal length character by character after uppercasing.
bool same_name(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (chars::to_upper(a[i]) != chars::to_upper(b[i]))
      return false;
  return true;
}

}  // namespace

std::string ini_value(std::FILE *stream, const std::string &section, const std::string &key,
                      const std::string &fallback, std::size_t max_chars) {
  if (stream == nullptr) return fallback;
  LineReader reader(stream, 4096, kIniFileLimit);
  std::string line;
  bool in_section = false;
  while (reader.next(line)) {
    std::string text = trim(line);
    // Blank lines and lines beginning with ';' after trimming are skipped.
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      std::size_t close = text.find(']');
      // A header with no ']' ends the current section without starting a new one. The name inside
      // the brackets is trimmed before it is compared.
      in_section = close != std::string::npos && same_name(trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section) continue;
    std::size_t eq = text.find('=');
    // Lines without '=' or with another key are skipped; the first match returns at once.
    if (eq == std::string::npos || !same_name(trim(text.substr(0, eq)), key)) continue;
    std::string value = trim(text.substr(eq + 1));
    // The value is cut to max_chars characters, e.g. "abcdef" becomes "abc" when the limit is 3.
    if (value.size() > max_chars) value.resize(max_chars);
    return value;
  }
  return fallback;
}

std::string ini_file_value(const std::string &path, const std::string &section,
                           const std::string &key, const std::string &fallback,
                           std::size_t max_chars) {
  UniqueFile file;
  // A file that cannot be opened yields the fallback.
  if (open_text_file(path.c_str(), kIniFileLimit, file) != TextOpen::ok) return fallback;
  return ini_value(file.get(), section, key, fallback, max_chars);
}

}  // namespace quem::acq
