// Directory listing: the names of a directory, read at once, handed out one
// entry record at a time. "." and ".." are listed like any other name, in the
// order the system reports them.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "quem/dirs.h"
#include "sys/widepath.h"
#include "core/boundary.h"

// The whole listing is read when the directory is opened. `cursor` indexes `names`, and `position`
// is the value that telldir and seekdir use. `entry` is reused by each u_readdir call, so a
// returned pointer is overwritten by the next call and freed by u_closedir.
struct u_dir {
  std::vector<std::string> names;
  std::size_t cursor = 0;
  long position = 0;
  u_dirent entry{};
};

namespace {

// Closes the stream on every exit from u_opendir, including a thrown bad_alloc.
struct DirCloser {
  DIR *d;
  ~DirCloser() {
    if (d != nullptr) ::closedir(d);
  }
};

}  // namespace

extern "C" {

u_dir *u_opendir(const char *path) try {
  try {
    std::string folder;
    if (!quem::native_path(path, folder) || folder.empty()) return nullptr;
    // Drops a trailing slash unless it is the whole path: "/a/" becomes "/a", while "/" stays.
    if (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    DirCloser d{::opendir(folder.c_str())};
    if (d.d == nullptr) return nullptr;
    auto *listing = new u_dir;
    for (;;) {
      // Cleared so that a null from readdir can be told apart: at the end of the stream errno
      // stays 0, and on a read error it is set.
      errno = 0;
      struct dirent *e = ::readdir(d.d);
      if (e == nullptr) break;
      std::size_t length = std::strlen(e->d_name);
      if (length >= sizeof listing->entry.d_name) continue;  // cannot be handed out whole
      listing->names.emplace_back(e->d_name, length);
    }
    if (errno != 0) {
      delete listing;
      return nullptr;
    }
    return listing;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
} QUEM_CATCH(nullptr)

u_dirent *u_readdir(u_dir *dir) try {
  if (dir == nullptr || dir->cursor >= dir->names.size()) return nullptr;
  const std::string &name = dir->names[dir->cursor];
  // Not the real inode but the 1-based position, so the first entry gets 1.
  dir->entry.d_ino = dir->position + 1;
  dir->entry.d_reclen = static_cast<unsigned short>(name.size());
  dir->entry.d_namlen = static_cast<unsigned short>(name.size());
  // The copy includes the terminator; it fits because longer names were skipped at open.
  std::memcpy(dir->entry.d_name, name.c_str(), name.size() + 1);
  ++dir->cursor;
  ++dir->position;
  return &dir->entry;
} QUEM_CATCH(nullptr)

long u_telldir(u_dir *dir) try { return dir != nullptr ? dir->position : 0; } QUEM_CATCH(-1L)

void u_seekdir(u_dir *dir, long n) try {
  if (dir == nullptr || n < 0) return;
  // Clamped to the name count: seeking to 10 in a three-name listing puts the cursor at 3, so the
  // next u_readdir returns null.
  std::size_t at = static_cast<std::size_t>(n) < dir->names.size() ? static_cast<std::size_t>(n) : dir->names.size();
  dir->cursor = at;
  dir->position = static_cast<long>(at);
} QUEM_CATCH_VOID

void u_closedir(u_dir *dir) try { delete dir; } QUEM_CATCH_VOID

}  // extern "C"
