// Paths written in configuration files and file identities.
#include "syscal/paths.h"

#include <sys/stat.h>

#include "sys/widepath.h"

namespace quem::syscal {
namespace {

// Copies the five values that make up a file identity: modification and status-change times to the
// nanosecond, plus the size.
void fill(const struct stat &st, sb_file_stamp &stamp) {
  stamp.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  stamp.ctimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  stamp.ctimeNsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
  stamp.size = static_cast<int64_t>(st.st_size);
}

}  // namespace

// Example: "cal\cam.txt" becomes "cal/cam.txt"; the written text itself is left as it was.
std::string open_name(std::string_view written) {
  std::string name(written);
  for (char &c : name)
    if (c == '\\') c = '/';
  return name;
}

bool stamp_of_path(const char *path, sb_file_stamp &stamp) {
  std::string native;
  if (!native_path(path, native)) return false;
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return false;
  fill(st, stamp);
  return true;
}

bool stamp_of_descriptor(int fd, sb_file_stamp &stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  fill(st, stamp);
  return true;
}

// Two stamps match only if all five fields agree, so a rewrite that keeps the size but moves
// either timestamp counts as a different file.
bool same_stamp(const sb_file_stamp &a, const sb_file_stamp &b) {
  return a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec && a.ctimeSec == b.ctimeSec &&
         a.ctimeNsec == b.ctimeNsec && a.size == b.size;
}

}  // namespace quem::syscal
