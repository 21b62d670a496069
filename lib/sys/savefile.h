// Saving a file safely: the data goes to a temporary file beside the
// destination, which replaces the destination by rename only when every write,
// the flush and the close worked. An unfinished save leaves the destination
// untouched and removes the temporary file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace quem {

class SaveFile {
 public:
  SaveFile() = default;
  ~SaveFile();
  SaveFile(const SaveFile &) = delete;
  SaveFile &operator=(const SaveFile &) = delete;

  // Creates the temporary file for `destination` (a file-system path). A
  // destination that is a link to a file is resolved, so the link stays and
  // its target is replaced. Refuses (EINVAL) an existing destination that is
  // not a regular file. The file gets the destination's permissions when it
  // exists, else the permissions a new file would get. False with errno set.
  bool open(const std::string &destination);

  std::FILE *stream() const { return stream_; }
  const std::string &temp_path() const { return temp_; }
  // The path that commit() replaces (the destination, links resolved).
  const std::string &target() const { return target_; }
  // Sets the permissions the file gets (instead of the default above).
  bool set_mode(mode_t mode);

  // Flushes, checks the stream's error state, syncs, closes and renames the
  // temporary file over the destination. False with errno set; the
  // temporary file is then removed.
  bool commit();
  // Closes and removes the temporary file (also done by the destructor).
  void discard();

 private:
  std::FILE *stream_ = nullptr;
  std::string temp_;
  std::string target_;
};

// The permissions a newly created file gets under the process's umask.
mode_t new_file_mode();

}  // namespace quem
