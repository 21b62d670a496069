// The library's one atomic save. The data goes to a temporary file in the
// destination's folder, which replaces the destination by rename only when
// every write, the flush and the close worked; a save that fails or is
// dropped leaves the destination as it was and removes the temporary file.
//
// What the save guarantees beyond that is its policy, stated by the caller:
// - sync: the file's data is synced before the rename and the folder after
//   it, so that the new file survives a crash (configuration and
//   calibration files);
// - special: what becomes of a destination that is a device or FIFO, which
//   cannot be replaced by rename: refused (EINVAL),
//   or written in place, unbuffered by the save (the grid and fringe writers
//   write to /dev/null and to FIFOs this way).
// Always: a link is followed (the link stays, its target is replaced, or
// created when the link leads nowhere); a folder is refused (EINVAL); an existing file that may not be
// written is refused (EACCES); the replacement keeps the permissions of the
// file it replaces and, where the process may set them, its owner and group.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace quem {

struct SavePolicy {
  enum class Special { refuse, write_in_place };
  bool sync = false;
  Special special = Special::refuse;

  // Configuration and calibration files: synced, only regular files.
  static constexpr SavePolicy config() { return {true, Special::refuse}; }
  // Grid and fringe files: not synced, a device or FIFO written in place.
  static constexpr SavePolicy data_stream() { return {false, Special::write_in_place}; }
};

class SaveFile {
 public:
  explicit SaveFile(SavePolicy policy = SavePolicy::config()) : policy_(policy) {}
  ~SaveFile();  // a save never committed is discarded
  SaveFile(const SaveFile &) = delete;
  SaveFile &operator=(const SaveFile &) = delete;

  // Prepares the save to a file-system path. False with errno set.
  bool open(const std::string &destination);
  // The same for a path text (narrow, or wide after a UTF-16 byte-order
  // mark); a path text that cannot be converted is EINVAL.
  bool open_path(const char *path);

  // The descriptor to write to (valid after a successful open). Write either
  // through it (write()) or through stream(), not both.
  int fd() const { return fd_; }
  // A buffered stream over the descriptor, made on the first call; commit()
  // flushes it and checks its error state. Null with errno set on failure.
  std::FILE *stream();
  // Writes all bytes to the descriptor, retrying short and interrupted
  // writes. False with errno set.
  bool write(const void *data, std::size_t size);

  // Sets the permissions the file gets (instead of those above).
  bool set_mode(mode_t mode);

  // Flushes, checks, syncs (as the policy says), closes and renames the
  // temporary file over the destination. False with errno set; the
  // temporary file is then removed.
  bool commit();
  // Closes and removes the temporary file (also done by the destructor).
  void discard();

  // True when the destination is written in place (no temporary file).
  bool in_place() const { return open_ && temp_.empty(); }
  const std::string &temp_path() const { return temp_; }
  // The path that commit() replaces (the destination, links resolved).
  const std::string &target() const { return target_; }

  // The sync call under every save (fsync by default). Tests replace it to
  // see which descriptors a save syncs; null restores fsync.
  using SyncFunction = int (*)(int fd);
  static void set_sync_function(SyncFunction fn);

  // Told the path of each temporary file right after it is made, and
  // nullptr once it is gone (renamed into place or removed). One per
  // process, none at first. A program that a signal may end keeps the path,
  // so that its handler can remove the file and leave the folder as it was.
  using TempFileObserver = void (*)(const char *temp_path);
  static void set_temp_file_observer(TempFileObserver observer);

 private:
  bool fail(int error);
  void drop_temp();

  SavePolicy policy_;
  bool open_ = false;
  int fd_ = -1;
  std::FILE *stream_ = nullptr;
  std::string temp_;
  std::string target_;
};

// The permissions a newly created file gets under the process's umask.
mode_t new_file_mode();

}  // namespace quem
