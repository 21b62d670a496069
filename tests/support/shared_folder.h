// The one folder of a test program for the library's directory variables.
// The library reads TQ_RAMPS_DIR and TQ_CONFIG_DIR once per process, so a
// fixture that gave each test its own folder would leave every later test
// of the same process pointing at a folder already removed. Every test of a
// program shares this folder instead: made at first use, removed when the
// program ends, and emptied when a fixture takes it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "support/capture.h"

namespace quem::test {

class SharedTestFolder {
 public:
  // Takes the folder with nothing in it.
  SharedTestFolder() {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder().path(), ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(e.path(), ec);
    }
  }
  SharedTestFolder(const SharedTestFolder &) = delete;
  SharedTestFolder &operator=(const SharedTestFolder &) = delete;
  const std::filesystem::path &path() const { return location(); }
  // The folder without emptying it.
  static const std::filesystem::path &location() { return folder().path(); }
  std::string file(const std::string &name) const { return folder().file(name); }

 private:
  static const TempDir &folder() {
    static const TempDir dir;
    return dir;
  }
};

}  // namespace quem::test
