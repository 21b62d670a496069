#include "sys/linereader.h"

namespace quem {

bool LineReader::next(std::string &line) {
  line.clear();
  truncated_ = false;
  if (stream_ == nullptr || error_ || at_end_mark_) return false;
  bool any = false;
  bool ended = false;
  int c;
  while ((c = getc_unlocked(stream_)) != EOF) {
    if (++bytes_read_ > max_bytes_) {
      error_ = over_limit_ = true;
      return false;
    }
    if (c == '\x1a' && stop_at_ctrl_z_) {
      // Leave the stream at its end, so that a later reader of the same
      // stream sees nothing more either.
      at_end_mark_ = true;
      if (std::fseek(stream_, 0, SEEK_END) != 0) {
        while (bytes_read_ < max_bytes_ && getc_unlocked(stream_) != EOF) ++bytes_read_;
      }
      break;
    }
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (line.size() <= max_chars_) line.push_back(static_cast<char>(c));
    else truncated_ = true;
  }
  if (!at_end_mark_ && c == EOF && std::ferror(stream_)) {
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
