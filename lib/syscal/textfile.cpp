// Reading whole configuration texts.
#include "syscal/textfile.h"

namespace quem::syscal {

// Reads in 8192-byte chunks until a chunk comes back short, which happens both at end of file and
// on an error; ferror then tells the two apart. The text is cut at the first Ctrl-Z byte, so
// anything after it is dropped.
bool read_text_stream(std::FILE *stream, std::string &text) {
  text.clear();
  char buffer[8192];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, stream);
    text.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(stream)) return false;
  std::size_t z = text.find('\x1a');
  if (z != std::string::npos) text.resize(z);
  return true;
}

// Splits on '\n' and drops one '\r' before each break. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b", and empty text gives none. The views point into text, which must
// outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

}  // namespace quem::syscal
