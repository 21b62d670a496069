/*
 * Opens a path text as a stdio stream only when it names a regular file no larger than a limit,
 * and reads such a stream into a string within the same limit. open_text_file converts the path
 * with native_path, opens a descriptor and checks it with fstat. It then turns blocking mode back
 * on and only after that wraps the descriptor in a stream held by the caller's UniqueFile.
 * read_text reads that stream in chunks and enforces the limit again.
 */
#include "sys/textopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/widepath.h"

namespace quem {

TextOpen open_text_file(const char *path, std::uint64_t limit, UniqueFile &file) {
  // Resetting first leaves file empty on every failing return.
  file.reset();
  std::string native;
  // An empty converted path, as a wide path holding only its zero unit gives, is reported as no
  // such file.
  if (!native_path(path, native) || native.empty()) {
    errno = ENOENT;
    return TextOpen::cant_open;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It is cleared
  // again before the regular file is read.
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return TextOpen::cant_open;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return TextOpen::cant_open;
  if (!S_ISREG(info.st_mode)) return TextOpen::not_regular;
  // This is the size at open; read_text checks the limit again while reading.
  if (static_cast<std::uint64_t>(info.st_size) > limit) return TextOpen::too_large;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return TextOpen::cant_open;
  std::FILE *stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) return TextOpen::cant_open;
  // The descriptor is released only once fdopen has succeeded, because the stream then owns it.
  fd.release();
  file.reset(stream);
  return TextOpen::ok;
}

bool read_text(std::FILE *stream, std::uint64_t limit, std::string &text) {
  text.clear();
  char buffer[8192];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, stream);
    // The limit is checked before each append, so a file of exactly limit bytes is read and one
    // byte more is refused.
    if (text.size() + n > limit) return false;
    text.append(buffer, n);
    // A short read ends the loop at end of file or on an error; ferror below tells the two apart.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(stream)) return false;
  // The Ctrl-Z cut comes after the whole text is read, so bytes past it still count toward the
  // limit.
  std::size_t mark = text.find('\x1a');
  if (mark != std::string::npos) text.resize(mark);
  return true;
}

}  // namespace quem
