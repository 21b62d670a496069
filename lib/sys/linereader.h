// Reading a text file line by line: LF and CR LF line ends, a trailing
// Ctrl-Z ignored, lines of any length read whole with only their first
// `max_chars` characters kept (the rest is skipped, not taken as a new line).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace quem {

class LineReader {
 public:
  explicit LineReader(std::FILE *stream, std::size_t max_chars = static_cast<std::size_t>(-1))
      : stream_(stream), max_chars_(max_chars) {}

  // The next line without its line end. False at the end of the file or on a
  // read error (error() tells which).
  bool next(std::string &line);

  bool error() const { return error_; }
  // The last line held more than max_chars characters.
  bool truncated() const { return truncated_; }
  // Number of lines handed out so far (the last line's number, from 1).
  long line_number() const { return line_number_; }
  // Bytes consumed from the stream so far, line ends included.
  long long bytes_read() const { return bytes_read_; }

 private:
  std::FILE *stream_;
  std::size_t max_chars_;
  bool error_ = false;
  bool truncated_ = false;
  long line_number_ = 0;
  long long bytes_read_ = 0;
};

}  // namespace quem
