// Test helpers: capture what the library sends through its message sink, and
// temporary folders that clean up after themselves.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace quem::test {

// Replaces u_print with a sink that appends to a string, for one scope.
// The sink is safe to call from several threads at once (each call appends
// its text whole, under a lock), and text() returns a copy taken under the
// same lock, so a test may look while library threads print. Like a host
// program's sink, the capture is installed before the threads that print
// start and removed after they have been joined: u_print itself is a plain
// pointer.
class CapturePrint {
 public:
  CapturePrint();
  ~CapturePrint();
  CapturePrint(const CapturePrint &) = delete;
  CapturePrint &operator=(const CapturePrint &) = delete;
  std::string text() const;
  void clear();
};

// A fresh folder under the system's temporary directory, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Whole file contents as bytes ("" when it cannot be read).
std::string read_file(const std::string &path);
// Writes bytes to a file, replacing it; fails the test on error.
void write_file(const std::string &path, const std::string &bytes);
// The names in a folder (to see that no temporary file is left behind).
std::set<std::string> names_in(const std::filesystem::path &folder);

}  // namespace quem::test
