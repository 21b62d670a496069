#include "sys/savefile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace quem {

namespace {
constexpr std::size_t kMaxStem = 200;
}  // namespace

mode_t new_file_mode() {
  // The umask is read from /proc: calling umask() to learn it would change
  // it for every thread for a moment.
  mode_t mask = 022;
  if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    }
    std::fclose(status);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

SaveFile::~SaveFile() { discard(); }

bool SaveFile::open(const std::string &destination) {
  discard();
  if (destination.empty()) {
    errno = ENOENT;
    return false;
  }
  target_ = destination;
  struct stat link_info {};
  if (::lstat(destination.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(destination.c_str(), nullptr), &::free);
    if (resolved) target_ = resolved.get();
  }
  mode_t mode = new_file_mode();
  struct stat info {};
  if (::stat(target_.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      errno = EINVAL;
      return false;
    }
    mode = info.st_mode & 07777;
  }
  auto slash = target_.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // The temporary name must stay within the file system's name limit.
  if (name.size() > kMaxStem) name.resize(kMaxStem);
  std::string pattern = folder + "." + name + ".XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  temp_ = pattern;
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    int saved = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return false;
  }
  if (::fchmod(fd, mode) != 0) {
    int saved = errno;
    discard();
    errno = saved;
    return false;
  }
  return true;
}

bool SaveFile::set_mode(mode_t mode) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  return ::fchmod(::fileno(stream_), mode) == 0;
}

bool SaveFile::commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  errno = 0;
  int saved = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) saved = errno ? errno : EIO;
  if (saved == 0 && ::fsync(::fileno(stream_)) != 0 && errno != EINVAL) saved = errno;
  std::FILE *stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0 && saved == 0) saved = errno ? errno : EIO;
  if (saved == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) saved = errno;
  if (saved != 0) {
    ::unlink(temp_.c_str());
    temp_.clear();
    errno = saved;
    return false;
  }
  temp_.clear();
  return true;
}

void SaveFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace quem
