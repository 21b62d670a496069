// Line reader shared by the materials and bad-pixel file readers.
#include "syscal/cfgline.h"

namespace quem::syscal {

LineRead read_config_line(std::FILE *stream, std::string &line, std::size_t keep,
                          std::size_t &length) {
  line.clear();
  length = 0;
  bool any = false;
  std::size_t pending_cr = 0;  // CRs seen but not yet known to end the line
  for (;;) {
    int c = std::fgetc(stream);
    if (c == EOF) {
      if (std::ferror(stream)) return LineRead::error;
      break;
    }
    if (c == 0x1A) {  // Ctrl-Z: end of the text
      // Leave the stream at its end so that later reads see nothing more.
      while (std::fgetc(stream) != EOF) {
      }
      if (std::ferror(stream)) return LineRead::error;
      break;
    }
    any = true;
    if (c == '\n') return LineRead::line;
    if (c == '\r') {
      ++pending_cr;
      continue;
    }
    for (; pending_cr > 0; --pending_cr) {
      if (line.size() < keep) line.push_back('\r');
      ++length;
    }
    if (line.size() < keep) line.push_back(static_cast<char>(c));
    ++length;
  }
  return any ? LineRead::line : LineRead::end;
}

}  // namespace quem::syscal
