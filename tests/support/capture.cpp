/*
 * Redirects the library's print hook into a shared string while a CapturePrint lives, and gives
 * tests temporary folders and whole-file reads and writes. The constructor swaps u_print for a
 * sink that formats each call and appends it under one mutex, and the destructor puts the earlier
 * hook back. TempDir makes a unique folder and, when it goes, removes it with everything inside.
 */
#include "support/capture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "quem/errors.h"

namespace quem::test {

namespace {

std::mutex g_mutex;
std::string g_captured;
u_print_fn g_previous = nullptr;

// Formats in two passes: a measuring pass on a va_copy, since a va_list is used up once read, then
// the real one into a string of exactly n characters. A negative n appends nothing and is returned
// as printf would.
int capture_sink(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_captured += text;
  return n;
}

}  // namespace

// Clears text from any earlier capture, so each one starts empty.
CapturePrint::CapturePrint() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_captured.clear();
  g_previous = u_print;
  u_print = capture_sink;
}

CapturePrint::~CapturePrint() {
  std::lock_guard<std::mutex> lock(g_mutex);
  u_print = g_previous;
}

std::string CapturePrint::text() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_captured;
}

void CapturePrint::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_captured.clear();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quem-test-XXXXXX").string();
  // mkdtemp fills the XXXXXX in place, so the pattern string must be writable.
  char *made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives the same empty string as an empty file.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // A fatal failure here leaves only this helper, so callers check it with
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::set<std::string> names_in(const std::filesystem::path &folder) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace quem::test
