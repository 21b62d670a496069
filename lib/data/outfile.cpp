#include "data/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "quem/errors.h"
#include "sys/widepath.h"

namespace quem::data {

namespace {

std::atomic<TempFileObserver> temp_observer{nullptr};

void tell_observer(const char *temp_path) {
  if (TempFileObserver observer = temp_observer.load()) observer(temp_path);
}

std::string folder_of(const std::string &path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string &path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside the destination, readable as the umask allows.
int make_temp(const std::string &final_path, std::string &temp_path) {
  static std::atomic<unsigned> counter{0};
  // ".name.<pid>.<n>.<time>.tmp", or ".quem..." when the name is too long
  // to carry that (a file name has at most NAME_MAX bytes).
  std::string name = name_of(final_path);
  if (name.size() > NAME_MAX - 64) name = "quem";
  std::string base = folder_of(final_path) + "/." + name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%lx.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    temp_path = base + suffix;
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  temp_path.clear();
  return -1;
}

}  // namespace

void set_temp_file_observer(TempFileObserver observer) { temp_observer.store(observer); }

OutputFile::~OutputFile() { discard(); }

int OutputFile::open(const char *path) {
  discard();
  std::string native;
  if (!native_path(path, native) || native.empty()) return ERR_CANT_CREATE_FILE;

  struct stat st {};
  bool exists = ::lstat(native.c_str(), &st) == 0;
  bool in_place = exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
  if (exists && S_ISLNK(st.st_mode)) {
    char *resolved = ::realpath(native.c_str(), nullptr);
    if (resolved != nullptr) {  // replace the link's target, not the link
      native = resolved;
      std::free(resolved);
      exists = ::stat(native.c_str(), &st) == 0;
      in_place = exists && !S_ISREG(st.st_mode);
    } else {
      exists = false;
      in_place = true;  // a dangling link: written through, creating its target
    }
  }
  if (exists && S_ISDIR(st.st_mode)) return ERR_CANT_CREATE_FILE;

  if (in_place) {
    // A device, FIFO or dangling link cannot be renamed over: write in place.
    fd_ = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return ERR_CANT_CREATE_FILE;
    final_path_ = native;
    return 0;
  }
  // An existing file that may not be written is not replaced either.
  if (exists && ::access(native.c_str(), W_OK) != 0) return ERR_CANT_CREATE_FILE;

  fd_ = make_temp(native, temp_path_);
  if (fd_ < 0) return ERR_CANT_CREATE_FILE;
  tell_observer(temp_path_.c_str());
  if (exists) {  // the replacement keeps the old file's permissions and owner
    (void)::fchmod(fd_, st.st_mode & 07777);
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) { /* not the owner: keep ours */ }
  }
  final_path_ = native;
  return 0;
}

int OutputFile::commit() {
  if (fd_ < 0) return ERR_CANT_WRITE_FILE;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    if (!temp_path_.empty()) {
      ::unlink(temp_path_.c_str());
      tell_observer(nullptr);
    }
    temp_path_.clear();
    return ERR_CANT_WRITE_FILE;
  }
  if (!temp_path_.empty()) {
    bool renamed = ::rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    if (!renamed) ::unlink(temp_path_.c_str());
    tell_observer(nullptr);
    temp_path_.clear();
    if (!renamed) return ERR_CANT_WRITE_FILE;
  }
  return 0;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    tell_observer(nullptr);
  }
  temp_path_.clear();
}

}  // namespace quem::data
