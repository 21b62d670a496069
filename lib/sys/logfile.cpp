// Size-limited log files.
//
// A log that has grown past its limit is trimmed in whole lines from the
// start: the lines that stay and the new text go to a temporary file, which
// then replaces the log (through u_copy_file, itself a rename into place).
// The log is never deleted; when any step of the trim fails the log stays as
// it was, the new text is still appended to it, and the trim's error is
// returned.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "sys/filehandle.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace {

constexpr const char *kOp = "u_log_to_file";

int access_error(const char *path) {
  u_print("%s: error accessing file '%s'\n", kOp, path);
  return ERR_FILE_IO;
}

bool append(std::FILE *f, const char *text, std::size_t n) {
  return std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(text, 1, n, f) == n && std::fflush(f) == 0;
}

// The folder for temporary files: $TMPDIR when set, else /tmp.
std::string temp_folder() {
  const char *env = std::getenv("TMPDIR");
  std::string folder = env != nullptr && env[0] != '\0' ? env : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Drops the oldest whole lines of the log (open as f, of `size` bytes) so
// that at least `drop` bytes go, and replaces the log with what stays
// followed by the text.
int trim(std::FILE *f, const std::string &log, long long size, long long drop, const char *text,
         std::size_t n) {
  if (std::fseek(f, 0, SEEK_SET) != 0) return access_error(log.c_str());
  long long passed = 0;
  int c = 0;
  while (passed < drop && (c = std::getc(f)) != EOF) {
    // Skip to the end of the line.
    ++passed;
    while (c != '\n' && (c = std::getc(f)) != EOF) ++passed;
  }
  if (std::ferror(f)) return access_error(log.c_str());

  std::string folder = temp_folder();
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
    u_print("%s: cannot obtain temp file name\n", kOp);
    return ERR_CANT_CREATE_FILE;
  }
  std::string temp = (folder == "/" ? "" : folder) + "/_logXXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    u_print("%s: cannot create temp file '%s'\n", kOp, temp.c_str());
    return ERR_CANT_CREATE_FILE;
  }
  quem::UniqueFile out_file(::fdopen(fd, "wb"));
  std::FILE *out = out_file.get();
  if (out == nullptr) {
    ::close(fd);
    ::unlink(temp.c_str());
    u_print("%s: cannot create temp file '%s'\n", kOp, temp.c_str());
    return ERR_CANT_CREATE_FILE;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  long long left = size - passed;
  while (ok && left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(buffer.size())));
    std::size_t got = std::fread(buffer.data(), 1, want, f);
    if (got == 0) break;  // the log shrank meanwhile: keep what was there
    ok = std::fwrite(buffer.data(), 1, got, out) == got;
    left -= static_cast<long long>(got);
  }
  if (std::ferror(f)) {
    out_file.reset();
    ::unlink(temp.c_str());
    return access_error(log.c_str());
  }
  struct stat log_info {};
  if (ok && ::fstat(::fileno(f), &log_info) == 0) ::fchmod(fd, log_info.st_mode & 07777);
  ok = ok && std::fwrite(text, 1, n, out) == n && std::fflush(out) == 0 && !std::ferror(out);
  ok = quem::close_file(out_file) && ok;
  if (!ok) {
    u_print("%s: error writing file '%s'\n", kOp, temp.c_str());
    ::unlink(temp.c_str());
    return ERR_FILE_IO;
  }
  int copied = u_copy_file(temp.c_str(), log.c_str());
  ::unlink(temp.c_str());
  if (copied != 0) {
    u_print("%s: cannot copy temp file '%s' to '%s'\n", kOp, temp.c_str(), log.c_str());
    return copied;
  }
  return 0;
}

}  // namespace

extern "C" int u_log_to_file(const char *path, const char *text, int length, long limit) try {
  std::string log;
  if (path == nullptr || (text == nullptr && length >= 0)) {
    u_print("%s: no file name or text given\n", kOp);
    return ERR_INVALID_PARAM;
  }
  if (!quem::native_path(path, log) || log.empty()) return access_error(path);
  quem::UniqueFile log_file(std::fopen(log.c_str(), "a+b"));
  std::FILE *f = log_file.get();
  if (f == nullptr) return access_error(log.c_str());
  if (length < 0) return 0;
  std::size_t n = length == 0 ? std::strlen(text) : strnlen(text, static_cast<std::size_t>(length));

  int trimmed = 0;
  if (length > 0) {
    struct stat info {};
    if (::fstat(::fileno(f), &info) != 0) return access_error(log.c_str());
    long long size = info.st_size;
    if (size >= length && limit > 0 && limit < size) {
      trimmed = trim(f, log, size, size - limit, text, n);
      if (trimmed == 0) return 0;  // the new log holds the text
    }
  }
  if (!append(f, text, n)) {
    u_print("%s: error writing file '%s'\n", kOp, log.c_str());
    return ERR_FILE_IO;
  }
  if (!quem::close_file(log_file)) {
    u_print("%s: error writing file '%s'\n", kOp, log.c_str());
    return ERR_FILE_IO;
  }
  return trimmed;
} QUEM_CATCH(ERR_NO_MEM)
