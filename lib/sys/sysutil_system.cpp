// System queries: registry and version resources (absent here), drive and
// path roots ("/"), volumes, relative names, running commands and the report
// of loaded shared libraries.
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/chars.h"
#include "quem/errors.h"
#include "quem/sysutil.h"
#include "core/boundary.h"
#include "sys/reaper.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;


// False, with dest untouched, when dest is null or cannot hold the text and its terminator.
bool copy_out(const std::string &text, char *dest, std::size_t size) {
  if (dest == nullptr || text.size() + 1 > size) return false;
  std::memcpy(dest, text.c_str(), text.size() + 1);
  return true;
}

// Waits for a child and turns its end into an exit code.
int wait_exit_code(pid_t pid) {
  // Retries when a signal interrupts the wait; any other wait failure gives 0. A child ended by a
  // signal reports 128 plus its number, so signal 9 gives 137.
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return 0;  // the status cannot be read
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Splits a command line at blanks; double quotes group and are dropped.
std::vector<std::string> split_command(const char *command) {
  // Example: a "b c" "" gives three words, a, b c and an empty one, since a pair of quotes alone
  // still starts a word; an unclosed quote runs to the end as one word.
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (const char *p = command; *p != '\0'; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (quem::chars::is_blank(c) && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

int spawn(const std::vector<std::string> &words, bool search_path, pid_t &pid) {
  // 0 with pid set, or posix_spawn's error number; EINVAL for no words. argv points into words,
  // which must outlive the call; search_path looks the program up in PATH.
  if (words.empty()) return EINVAL;
  std::vector<char *> argv;
  for (const auto &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  return search_path ? posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

// File name of a loaded module path without its folder.
std::string base_name(const std::string &path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> loaded_module_paths() {
  std::vector<std::string> paths;
  // The callback returns 0 so every loaded object is visited; a null name is kept as an empty
  // string, so entries stay in the loader's order.
  dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
        auto *list = static_cast<std::vector<std::string> *>(data);
        list->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
        return 0;
      },
      &paths);
  return paths;
}

// "6.0.30" after ".so." in a file name.
bool version_from_name(const std::string &name, u_module_version_t &v) {
  // Example: libfoo.so.6.0.30 gives 6, 0, 30 and -1 for the missing fourth part. Only the first
  // ".so." counts; a part above 65535 or no digit after it means failure.
  auto at = name.find(".so.");
  if (at == std::string::npos) return false;
  int32_t numbers[4] = {-1, -1, -1, -1};
  const char *p = name.c_str() + at + 4;
  int n = 0;
  while (n < 4 && *p >= '0' && *p <= '9') {
    long value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (*p - '0');
      if (value > 0xFFFF) return false;
      ++p;
    }
    numbers[n++] = static_cast<int32_t>(value);
    if (*p != '.') break;
    ++p;
  }
  if (n == 0) return false;
  v.major = numbers[0];
  v.minor = numbers[1];
  v.build = numbers[2];
  v.revision = numbers[3];
  return true;
}

bool case_less(const std::string &a, const std::string &b) {
  // ASCII-only lower-casing keeps the order independent of the locale and strict enough for
  // std::sort.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lx = static_cast<unsigned char>(x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x);
    auto ly = static_cast<unsigned char>(y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
    return lx < ly;
  });
}

}  // namespace

extern "C" int u_registry_text(intptr_t, const char *, const char *, char *buffer, size_t size) try {
  // No registry here: any buffer given gets an empty text, and the result is 1.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 1;
} QUEM_CATCH(1)

extern "C" int u_file_internal_name(const char *, char *dest, size_t size) try {
  if (dest != nullptr && size > 0) dest[0] = '\0';
  return 1;
} QUEM_CATCH(1)

extern "C" size_t u_drive_strings(size_t size, char *buffer) try {
  // One root, "/", ended by a second terminator as a list of strings; returns 2, its length
  // without the last terminator, or 0 when the buffer is under three bytes.
  static const char kList[] = {'/', '\0', '\0'};
  if (buffer == nullptr || size < sizeof kList) return 0;
  std::memcpy(buffer, kList, sizeof kList);
  return sizeof kList - 1;
} QUEM_CATCH(0)

extern "C" int u_path_root(const char *path, char *dest, size_t size) try {
  // Every non-empty path has the single root "/"; 0 for an empty path or a dest too small.
  if (path == nullptr || path[0] == '\0') return 0;
  return copy_out("/", dest, size) ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int u_volume_check(const char *path) try {
  if (path == nullptr || path[0] == '\0') return 2;
  // The file system holding the path: the path itself, or the nearest
  // folder above it that exists (a file about to be made).
  fs::path p = fs::absolute(fs::path(path)).lexically_normal();
  // Climbs only on ENOENT or ENOTDIR; at the root, which has no relative part, the error falls to
  // the mapping below, where any errno not listed gives 2.
  for (;;) {
    struct statvfs info {};
    if (statvfs(p.c_str(), &info) == 0) return 0;
    int e = errno;
    if ((e == ENOENT || e == ENOTDIR) && p.has_relative_path()) {
      fs::path parent = p.parent_path();
      if (parent == p) return 2;
      p = parent;
      continue;
    }
    switch (e) {
      case EMFILE: case ENFILE: return 23;
      case EACCES: case EPERM: return 13;
      case ENODEV: case ENXIO: return 19;
      case ENOMEDIUM: case EIO: return 1112;
      default: return 2;
    }
  }
} QUEM_CATCH(2)

extern "C" int u_relative_file_name(const char *path, char *dest, size_t size) try {
  if (path == nullptr || dest == nullptr || size == 0) return 0;
  fs::path p(path);
  if (!p.has_filename()) return 0;
  std::string result;
  // A bare name is copied as it is, and a name in the current folder loses its folder, so
  // ./sub/../f.txt gives f.txt. Otherwise the lexical path from the current folder is used only
  // when shorter than the input: from /home/u, /home/u/a/b.txt gives a/b.txt.
  if (!p.has_parent_path()) {
    result = p.filename().string();
  } else {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    fs::path absolute = fs::absolute(p, ec).lexically_normal();
    if (!ec && absolute.parent_path() == cwd) {
      result = p.filename().string();
    } else {
      // When the absolute path cannot be made, relative is empty and the input comes back as
      // given.
      fs::path relative = ec ? fs::path() : absolute.lexically_relative(cwd);
      std::string rel = relative.string();
      result = !rel.empty() && rel.size() < std::strlen(path) ? rel : std::string(path);
    }
  }
  return copy_out(result, dest, size) ? 1 : 0;
} QUEM_CATCH(0)

extern "C" int u_run_command(const char *command, int) try {
  // The second argument is ignored; the command, without leading blanks, runs under /bin/sh -c,
  // and the result is the spawn error or the child's exit code.
  if (command == nullptr) return EINVAL;
  while (quem::chars::is_blank(*command)) ++command;
  pid_t pid = 0;
  int r = spawn({"/bin/sh", "-c", command}, false, pid);
  if (r != 0) return r;
  return wait_exit_code(pid);
} QUEM_CATCH(ENOMEM)

extern "C" int u_start_process(const char *command, int, int wait) try {
  if (command == nullptr) return EINVAL;
  pid_t pid = 0;
  // No shell: the words come from split_command and the program is searched in PATH. Unless waited
  // for, the child goes to quem::reap_when_ended and 0 is returned.
  int r = spawn(split_command(command), true, pid);
  if (r != 0) return r;
  if (wait) return wait_exit_code(pid);
  quem::reap_when_ended(pid);
  return 0;
} QUEM_CATCH(ENOMEM)

extern "C" int u_module_version(const char *module, u_module_version_t *version) try {
  if (version == nullptr) return 1;
  *version = {-1, -1, -1, -1};
  // All four parts are already -1 here, so every later failure leaves them -1; 0 means a version
  // was read.
  if (module == nullptr || module[0] == '\0') return 1;
  std::string path = module;
  // Matched against base names of loaded modules; the first match gives its full path, and with
  // none the bare name is tried as given.
  if (path.find('/') == std::string::npos) {
    // A bare file name: the loaded module of that name.
    for (const auto &loaded : loaded_module_paths()) {
      if (!loaded.empty() && base_name(loaded) == path) {
        path = loaded;
        break;
      }
    }
  }
  std::error_code ec;
  // Resolving links first lets a name such as libfoo.so.6 report the fuller version of the file it
  // points to; the name as given is the fallback.
  fs::path real = fs::canonical(path, ec);
  if (!ec && version_from_name(base_name(real.string()), *version)) return 0;
  return version_from_name(base_name(path), *version) ? 0 : 1;
} QUEM_CATCH(1)

extern "C" void ntGetLoadedModules(void) try {
  // The inner catch reports an allocation failure as a printed line rather than leaving through
  // QUEM_CATCH_VOID.
  try {
    static const char kName[] = "ntGetLoadedModules";
    constexpr std::size_t kMaxModules = 255;
    std::vector<std::string> paths = loaded_module_paths();
    if (paths.size() > kMaxModules) {
      u_print("%s: Too many loaded modules\n", kName);
      return;
    }
    if (paths.size() <= 1) {
      u_print("%s: No loaded DLLs\n", kName);
      return;
    }
    struct Row {
      std::string name, version, when, folder;
      long long size;
    };
    std::vector<Row> rows;
    // The first module is the program itself; the kernel's virtual library
    // has no file and is left out.
    for (std::size_t i = 1; i < paths.size(); ++i) {
      const std::string &path = paths[i];
      // Empty or relative names have no file to stat and are skipped.
      if (path.empty() || path[0] != '/') continue;
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        u_print("%s: _stat(\"%s\") failed\n", kName, path.c_str());
        continue;
      }
      Row row;
      row.name = base_name(path);
      // Example: /usr/lib/libm.so.6 gives the folder /usr/lib; a module right under / keeps "/".
      row.folder = path.substr(0, path.size() - row.name.size());
      if (row.folder.size() > 1) row.folder.pop_back();
      row.size = static_cast<long long>(st.st_size);
      char when[64] = "";
      struct tm parts {};
      // The date stays empty when the modification time cannot be turned into local time.
      if (localtime_r(&st.st_mtime, &parts) != nullptr) strftime(when, sizeof when, "%m/%d/%Y %I:%M %p", &parts);
      row.when = when;
      u_module_version_t v;
      if (u_module_version(path.c_str(), &v) == 0) {
        char text[64];
        // Only the parts found are printed, so 6, 0, 30, -1 prints 6.0.30.
        if (v.revision >= 0) std::snprintf(text, sizeof text, "%d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
        else if (v.build >= 0) std::snprintf(text, sizeof text, "%d.%d.%d", v.major, v.minor, v.build);
        else if (v.minor >= 0) std::snprintf(text, sizeof text, "%d.%d", v.major, v.minor);
        else std::snprintf(text, sizeof text, "%d", v.major);
        row.version = text;
      }
      rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return case_less(a.name, b.name); });
    int width = 0;
    // The longest name sets the width of the left-aligned first column.
    for (const auto &r : rows) width = std::max(width, static_cast<int>(r.name.size()));
    u_print("\n%d loaded DLLs (file name, version, size in bytes, last modified, location):\n",
            static_cast<int>(rows.size()));
    for (const auto &r : rows)
      u_print("%-*s  %25s  %8lld  %s  %s\n", width, r.name.c_str(), r.version.c_str(), r.size, r.when.c_str(),
              r.folder.c_str());
    u_print("\n");
  } catch (...) {
    u_print("%s: out of memory\n", "ntGetLoadedModules");
  }
} QUEM_CATCH_VOID
