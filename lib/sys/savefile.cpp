#include "sys/savefile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "sys/filehandle.h"
#include "sys/linereader.h"
#include "sys/widepath.h"

namespace quem {

namespace {

// The temporary name ".<name>.XXXXXX" must stay within the file system's
// name limit.
constexpr std::size_t kMaxStem = 200;

std::atomic<SaveFile::SyncFunction> sync_function{nullptr};
std::atomic<SaveFile::TempFileObserver> temp_observer{nullptr};

void tell_observer(const char *temp_path) {
  if (SaveFile::TempFileObserver observer = temp_observer.load()) observer(temp_path);
}

int sync_fd(int fd) {
  SaveFile::SyncFunction fn = sync_function.load();
  return fn != nullptr ? fn(fd) : ::fsync(fd);
}

// A sync that the file system does not offer (EINVAL) is no failure.
bool synced(int fd) { return sync_fd(fd) == 0 || errno == EINVAL; }

std::string folder_of(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a link to nowhere names, following links to links: false when the
// chain does not end (or cannot be read).
bool dangling_target(const std::string &link, std::string &target) {
  target = link;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return true;  // the end of the chain
    if (!S_ISLNK(info.st_mode)) return false;              // not dangling after all
    std::string text(4096, '\0');
    ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return false;
    text.resize(static_cast<std::size_t>(n));
    target = text[0] == '/' ? text : folder_of(target) + "/" + text;
  }
  return false;
}

}  // namespace

mode_t new_file_mode() {
  // The umask is read from /proc: calling umask() to learn it would change
  // it for every thread for a moment.
  mode_t mask = 022;
  UniqueFile status(std::fopen("/proc/self/status", "rb"));
  if (status) {
    LineReader reader(status.get(), 255);
    std::string line;
    while (reader.next(line)) {
      if (line.compare(0, 6, "Umask:") == 0) {
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
  }
  return static_cast<mode_t>(0666 & ~mask);
}

void SaveFile::set_sync_function(SyncFunction fn) { sync_function.store(fn); }
void SaveFile::set_temp_file_observer(TempFileObserver observer) { temp_observer.store(observer); }

// Removes the temporary file (when there is one) and says it is gone.
void SaveFile::drop_temp() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
  tell_observer(nullptr);
}

SaveFile::~SaveFile() { discard(); }

bool SaveFile::fail(int error) {
  discard();
  errno = error;
  return false;
}

bool SaveFile::open_path(const char *path) {
  std::string native;
  if (!native_path(path, native)) return fail(EINVAL);
  return open(native);
}

bool SaveFile::open(const std::string &destination) {
  discard();
  if (destination.empty()) return fail(ENOENT);
  target_ = destination;
  struct stat info {};
  bool exists = ::lstat(destination.c_str(), &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(destination.c_str(), nullptr), &::free);
    if (resolved) {  // replace the link's target, not the link
      target_ = resolved.get();
      exists = ::stat(target_.c_str(), &info) == 0;
    } else if (!dangling_target(destination, target_)) {
      return fail(ELOOP);
    } else {
      exists = false;  // a link to nowhere: its target is created, the link stays
    }
  }
  if (exists && S_ISDIR(info.st_mode)) return fail(EINVAL);
  bool special = exists && !S_ISREG(info.st_mode);
  if (special) {
    if (policy_.special == SavePolicy::Special::refuse) return fail(EINVAL);
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) return fail(errno);
    open_ = true;
    return true;
  }
  // An existing file that may not be written is not replaced either.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return fail(errno);

  std::string folder = folder_of(target_);
  std::string name = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
  if (name.size() > kMaxStem) name.resize(kMaxStem);
  std::string pattern = folder + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  fd_ = fd;
  temp_ = std::move(pattern);  // no allocation: the file is never left unowned
  open_ = true;
  tell_observer(temp_.c_str());
  mode_t mode = exists ? (info.st_mode & 07777) : new_file_mode();
  if (exists && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
    // Only a privileged process may give the file away: otherwise it stays
    // the writer's, as any new file.
    if (::fchown(fd_, info.st_uid, info.st_gid) != 0) { /* not permitted: keep ours */ }
  }
  if (::fchmod(fd_, mode) != 0) return fail(errno);
  return true;
}

std::FILE *SaveFile::stream() {
  if (stream_ != nullptr) return stream_;
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  stream_ = ::fdopen(fd_, "wb");
  return stream_;
}

bool SaveFile::write(const void *data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return write_all(fd_, data, size);
}

bool SaveFile::set_mode(mode_t mode) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::fchmod(fd_, mode) == 0;
}

bool SaveFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // The folder to sync is named now: once the rename is done, nothing may
  // fail for want of memory (the caller would see a failure after a replace).
  const std::string folder = policy_.sync && !temp_.empty() ? folder_of(target_) : std::string();
  int error = 0;
  errno = 0;
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) error = errno ? errno : EIO;
  if (error == 0 && policy_.sync && !synced(fd_)) error = errno;
  int closed = stream_ != nullptr ? std::fclose(stream_) : ::close(fd_);
  if (closed != 0 && error == 0) error = errno ? errno : EIO;
  stream_ = nullptr;
  fd_ = -1;
  if (error == 0 && !temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) return fail(error);
  bool renamed = !temp_.empty();
  if (renamed) {
    temp_.clear();
    tell_observer(nullptr);
  }
  open_ = false;
  if (renamed && policy_.sync) {
    // The rename itself lasts only once the folder is synced.
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd || !synced(folder_fd.get())) return false;
  }
  return true;
}

void SaveFile::discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  else if (fd_ >= 0) ::close(fd_);
  stream_ = nullptr;
  fd_ = -1;
  drop_temp();
  open_ = false;
}

}  // namespace quem
