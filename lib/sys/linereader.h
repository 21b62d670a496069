// The library's one line reader for text files. Its rule:
// - a line ends at LF; a CR right before the LF belongs to the line end
//   (CR LF), any other CR is text;
// - a Ctrl-Z as the last byte of the file is an old end-of-file mark and is
//   not text (a Ctrl-Z elsewhere is text); with stop_at_ctrl_z(), any Ctrl-Z
//   ends the text, as a Windows text-mode read ends there (the configuration
//   files that were always read so: materials, bad-pixel and zoom files);
// - a last line without a line end counts;
// - a line of any length is read whole, and only its first `max_chars`
//   characters are kept (truncated() tells); the rest is skipped, never
//   taken for a new line;
// - at most `max_bytes` bytes are read from the stream: past them the read
//   fails (error() and over_limit()), so an endless file cannot run on.
// It reads the stream with getc and keeps no buffer of its own, so a caller
// may create one for each line and seek the stream between lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quem {

class LineReader {
 public:
  static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
  static constexpr std::uint64_t kUnbounded = static_cast<std::uint64_t>(-1);

  explicit LineReader(std::FILE *stream, std::size_t max_chars = kWhole,
                      std::uint64_t max_bytes = kUnbounded)
      : stream_(stream), max_chars_(max_chars), max_bytes_(max_bytes) {}

  // The next line without its line end. False at the end of the file or on a
  // read error (error() tells which).
  bool next(std::string &line);

  // From now on, a Ctrl-Z anywhere ends the text (nothing after it is read).
  void stop_at_ctrl_z() { stop_at_ctrl_z_ = true; }

  bool error() const { return error_; }
  // The read failed because more than max_bytes were read.
  bool over_limit() const { return over_limit_; }
  // The last line held more than max_chars characters.
  bool truncated() const { return truncated_; }
  // Number of lines handed out so far (the last line's number, from 1).
  long line_number() const { return line_number_; }
  // Bytes consumed from the stream so far, line ends included.
  long long bytes_read() const { return static_cast<long long>(bytes_read_); }

 private:
  std::FILE *stream_;
  std::size_t max_chars_;
  std::uint64_t max_bytes_;
  bool stop_at_ctrl_z_ = false;
  bool at_end_mark_ = false;
  bool error_ = false;
  bool over_limit_ = false;
  bool truncated_ = false;
  long line_number_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace quem
