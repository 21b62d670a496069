// The old interface of the grid and fringe writers' save, kept only for the
// calibration writer until it uses sys/savefile.h (SaveFile with
// SavePolicy::config()) itself. New code uses SaveFile.
#pragma once

#include "quem/errors.h"
#include "sys/savefile.h"

namespace quem::data {

class OutputFile {
 public:
  // 0, or ERR_CANT_CREATE_FILE.
  int open(const char *path) { return save_.open_path(path) ? 0 : ERR_CANT_CREATE_FILE; }
  int fd() const { return save_.fd(); }
  // 0, or ERR_CANT_WRITE_FILE.
  int commit() { return save_.commit() ? 0 : ERR_CANT_WRITE_FILE; }
  void discard() { save_.discard(); }

 private:
  SaveFile save_{SavePolicy::data_stream()};
};

}  // namespace quem::data
