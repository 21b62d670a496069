#include "sys/linereader.h"

namespace quem {

bool LineReader::next(std::string &line) {
  line.clear();
  truncated_ = false;
  if (stream_ == nullptr || error_) return false;
  bool any = false;
  bool ended = false;
  int c;
  while ((c = getc_unlocked(stream_)) != EOF) {
    if (++bytes_read_ > max_bytes_) {
      error_ = over_limit_ = true;
      return false;
    }
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (line.size() <= max_chars_) line.push_back(static_cast<char>(c));
    else truncated_ = true;
  }
  if (c == EOF && std::ferror(stream_)) {
    error_ = true;
    return false;
  }
  if (!any) return false;
  if (!ended && !line.empty() && line.back() == '\x1a') {
    // A Ctrl-Z closing the file is an old end-of-file mark, not text.
    line.pop_back();
    if (line.empty()) return false;
  }
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_chars_) {
    line.resize(max_chars_);
    truncated_ = true;
  }
  ++line_number_;
  return true;
}

}  // namespace quem
