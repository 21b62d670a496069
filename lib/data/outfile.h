// An output file that replaces its destination only when the whole write
// succeeded: the data goes to a temporary file in the destination's folder,
// which is renamed over the destination at commit. A destination that is not
// a regular file (a character device such as /dev/null or /dev/full, a FIFO)
// cannot be replaced by rename and is written in place. Used by the text
// file writers (grid, fringe).
#pragma once

#include <string>

namespace quem::data {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // a file never committed is removed (the destination stays)
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  // Prepares the output for a path text (narrow, or wide after a UTF-16
  // byte-order mark). 0, or ERR_CANT_CREATE_FILE when the destination is a
  // directory, an existing file that may not be written, or the temporary
  // file cannot be made (missing folder, no permission). A symbolic link is
  // followed: its target is replaced.
  int open(const char *path);

  // The descriptor to write to (valid after a successful open).
  int fd() const { return fd_; }

  // Closes the file and puts it in place: 0, or ERR_CANT_WRITE_FILE when the
  // close or the rename fails (the temporary file is then removed).
  int commit();

  // Closes and removes the temporary file; the destination stays as it was.
  void discard();

 private:
  std::string final_path_;
  std::string temp_path_;  // empty when writing in place
  int fd_ = -1;
};

// Told the path of each temporary file right after it is made, and nullptr
// once it is gone (renamed into place or removed). One per process, none at
// first. A program that a signal may end keeps the path, so that its handler
// can remove the file and leave the folder as it was.
using TempFileObserver = void (*)(const char *temp_path);
void set_temp_file_observer(TempFileObserver observer);

}  // namespace quem::data
