// File helpers: existence test, directory creation, copy, echo.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quem/dirs.h"
#include "quem/errors.h"
#include "sys/dirs_internal.h"
#include "sys/filehandle.h"
#include "sys/linereader.h"
#include "sys/savefile.h"
#include "sys/textopen.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace quem {

// Copies the terminating zero as well, so a 3-character text takes a 4-byte block; it must be
// released with free_text, which goes through the same u_free allocator.
char *copy_text(const std::string &text) {
  auto *copy = static_cast<char *>(u_malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void free_text(char *text) { u_free(text); }

}  // namespace quem

extern "C" {

// A path that cannot be converted, or converts to an empty path, counts as absent, and so does a
// folder or device, since only a regular file passes S_ISREG.
bool u_file_exists(const char *path) try {
  std::string native;
  if (!quem::native_path(path, native) || native.empty()) return false;
  struct stat info {};
  return ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
} QUEM_CATCH(false)

int u_make_dir(const char *path) try {
  std::string native;
  if (!quem::native_path(path, native) || native.empty()) return -1;
  if (::mkdir(native.c_str(), 0777) == 0) return 0;
  // An existing entry of any kind, file or folder, gives 17 instead of -1, so a caller can tell it
  // from other failures.
  return errno == EEXIST ? 17 : -1;
} QUEM_CATCH(-1)

int u_copy_file(const char *source, const char *destination) try {
  std::string from, to;
  if (source == nullptr || destination == nullptr) {
    u_print("%s: no file name given\n", "u_copy_file");
    return ERR_INVALID_PARAM;
  }
  auto fail = [](int error) {
    u_print("u_copy_file failed: win_err = %d\n", error);
    return ERR_CANT_WRITE_FILE;
  };
  // A name that cannot be converted to a native path is reported as EINVAL through the same
  // failure message as the other errors.
  if (!quem::native_path(source, from) || !quem::native_path(destination, to)) return fail(EINVAL);
  // Only a regular file is copied: a FIFO without a writer would hold the
  // copy up for ever, a device would never end.
  quem::UniqueFile source_file;
  // The source is opened from its original path text with no size limit, and the result decides
  // whether the copy goes on, reports a non-regular source, or passes errno on.
  switch (quem::open_text_file(source, UINT64_MAX, source_file)) {
    case quem::TextOpen::ok:
      break;
    case quem::TextOpen::not_regular: {
      struct stat info {};
      // A folder is reported as EISDIR; any other non-regular entry, or one that stat cannot read,
      // is reported as EINVAL.
      return fail(::stat(from.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    default:
      return fail(errno);
  }
  std::FILE *in = source_file.get();
  struct stat from_info {}, to_info {};
  // The open stream's identity is taken, not the path's, so the check below judges the file
  // actually being read.
  if (::fstat(::fileno(in), &from_info) != 0) return fail(errno);
  // Copying a file onto itself would empty it: refuse.
  if (::stat(to.c_str(), &to_info) == 0 && to_info.st_dev == from_info.st_dev &&
      to_info.st_ino == from_info.st_ino) {
    u_print("%s: '%s' and '%s' are the same file\n", "u_copy_file", from.c_str(), to.c_str());
    return ERR_CANT_WRITE_FILE;
  }
  // The copy goes through an atomic, synced save: the destination is replaced only at commit, and
  // a destination that is a device or FIFO is refused.
  quem::SaveFile out(quem::SavePolicy::config());
  if (!out.open(to)) return fail(errno);
  // The copy takes the source's permission bits, including setuid, setgid and sticky kept by the
  // 07777 mask, instead of those the save would give it.
  if (S_ISREG(from_info.st_mode) && !out.set_mode(from_info.st_mode & 07777)) return fail(errno);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && !out.write(buffer.data(), n)) return fail(errno ? errno : EIO);
    // A short read ends the loop, either at end of file or on an error that ferror tells apart; a
    // source of exactly 65536 bytes takes one more fread that returns 0.
    if (n < buffer.size()) {
      if (std::ferror(in)) return fail(errno ? errno : EIO);
      break;
    }
  }
  // The destination is untouched until commit; if commit or any earlier step fails, the SaveFile
  // removes its temporary file on destruction.
  if (!out.commit()) return fail(errno);
  return 0;
} QUEM_CATCH(ERR_NO_MEM)

void u_echo_file(const char *path, const char *prefix) try {
  quem::UniqueFile file;
  if (quem::open_text_file(path, quem::kEchoFileLimit, file) != quem::TextOpen::ok) {
    u_print("Cannot read file %s\n", path != nullptr ? path : "");
    return;
  }
  // The same byte limit bounds both the open and the reading, so a file that grows past it stops
  // with a read error instead of running on.
  quem::LineReader reader(file.get(), quem::LineReader::kWhole, quem::kEchoFileLimit);
  std::string line;
  while (reader.next(line)) u_print("%s%s\n", prefix != nullptr ? prefix : "", line.c_str());
  // A reader stopped by an error, including going over the byte limit, reports the file as
  // unreadable after the lines already printed.
  if (reader.error()) u_print("Cannot read file %s\n", path);
} QUEM_CATCH_VOID

}  // extern "C"
