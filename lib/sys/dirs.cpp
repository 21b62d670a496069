// The process-wide directory values, the program path, the computer, user
// and station names, and the file search.
#include "quem/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quem/errors.h"
#include "sys/dirs_internal.h"
#include "sys/widepath.h"
#include "core/boundary.h"

namespace {

constexpr std::size_t kMaxPath = U_PATH_SIZE - 1;
constexpr std::size_t kMaxName = U_NAME_SIZE - 1;

// A stored directory value: empty means none.
struct PathValue {
  char text[U_PATH_SIZE] = {};
  const char *get() const { return text[0] != '\0' ? text : nullptr; }
  void set(const std::string &value) {
    if (value.size() <= kMaxPath) std::memcpy(text, value.c_str(), value.size() + 1);
  }
};

enum class EnvState { unset, set, too_long };

// An environment variable; an empty one counts as unset, one that does not
// fit the directory buffer is refused with a message.
EnvState env_value(const char *op, const char *variable, std::string &out) {
  const char *value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return EnvState::unset;
  if (std::strlen(value) > kMaxPath) {
    u_print("%s: %s is longer than %d characters\n", op, variable, static_cast<int>(kMaxPath));
    return EnvState::too_long;
  }
  out = value;
  return EnvState::set;
}

// The path without its last component: "/a/b" -> "/a", "/a" -> "/".
std::string parent_of(const std::string &path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool is_directory(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const PathValue &module_path_value() {
  static const PathValue value = [] {
    PathValue v;
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n > 0 && static_cast<std::size_t>(n) < buffer.size())
      v.set(std::string(buffer.data(), static_cast<std::size_t>(n)));
    return v;
  }();
  return value;
}

// A directory value: the environment variable when it is set (a value that
// is too long gives none), else what `derive` makes of the other values
// ("" for none).
template <class Derive>
PathValue directory_value(const char *op, const char *variable, Derive derive) {
  PathValue v;
  std::string dir;
  switch (env_value(op, variable, dir)) {
    case EnvState::set:
      v.set(dir);
      return v;
    case EnvState::too_long:
      return v;
    case EnvState::unset:
      break;
  }
  dir = derive();
  if (!dir.empty()) v.set(dir);
  return v;
}

const PathValue &install_dir_value() {
  static const PathValue value = directory_value("u_install_dir", U_ENV_INSTALL_DIR, [] {
    std::string dir = quem::derive_install_dir(module_path_value().text);
    // Said only when the directory was derived, not when it was given.
    if (!dir.empty()) u_print("Install directory: %s\n", dir.c_str());
    return dir;
  });
  return value;
}

const PathValue &config_dir_value() {
  static const PathValue value = directory_value("u_config_dir", U_ENV_CONFIG_DIR, [] {
    const char *install = u_install_dir();
    if (install == nullptr) return std::string();
    std::string cfg = quem::join_path(install, "cfg");
    return cfg.size() <= kMaxPath && is_directory(cfg) ? cfg : std::string(install);
  });
  return value;
}

const PathValue &ramps_dir_value() {
  static const PathValue value = directory_value("u_ramps_dir", U_ENV_RAMPS_DIR, [] {
    const char *config = u_config_dir();
    if (config == nullptr) return std::string();
    std::string dir = quem::join_path(config, "ramps");
    if (dir.size() > kMaxPath) return std::string();
    // Made when missing; a failure shows later, when a ramp file is opened.
    if (!is_directory(dir)) ::mkdir(dir.c_str(), 0777);
    return dir;
  });
  return value;
}

// A name looked up once for the life of the process (computer, user); `ok`
// false when it could not be found.
struct StoredName {
  bool ok = false;
  char text[U_NAME_SIZE] = {};

  // Found: the name, cut to kMaxName characters.
  static StoredName of(std::string name) {
    StoredName v;
    name.resize(std::min(name.size(), kMaxName));
    std::memcpy(v.text, name.c_str(), name.size() + 1);
    v.ok = true;
    return v;
  }
};

const StoredName &computer_name_value() {
  static const StoredName value = [] {
    struct utsname info {};
    if (::uname(&info) != 0) return StoredName{};
    std::string name = info.nodename;
    return StoredName::of(name.substr(0, name.find('.')));
  }();
  return value;
}

const StoredName &user_name_value() {
  static const StoredName value = [] {
    std::string name;
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
      name = found->pw_name;
    if (name.empty()) {
      const char *env = std::getenv("USER");
      if (env != nullptr) name = env;
    }
    if (name.empty()) return StoredName{};
    return StoredName::of(name);
  }();
  return value;
}

// The result of the last search on this thread, from the library allocator.
struct FoundPath {
  char *text = nullptr;
  FoundPath() = default;
  FoundPath(const FoundPath &) = delete;
  FoundPath &operator=(const FoundPath &) = delete;
  ~FoundPath() { replace(nullptr); }
  void replace(char *next) {
    if (text != nullptr) quem::free_text(text);
    text = next;
  }
};

thread_local FoundPath t_found;

}  // namespace

namespace quem {

std::string derive_install_dir(const std::string &program) {
  std::string dir = parent_of(program);
  if (!dir.empty() && dir != "/") dir = parent_of(dir);
  return dir.size() <= kMaxPath ? dir : std::string();
}

std::string join_path(const std::string &dir, const std::string &name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace quem

extern "C" {

const char *u_module_path(void) try { return module_path_value().text; } QUEM_CATCH("")
const char *u_install_dir(void) try { return install_dir_value().get(); } QUEM_CATCH(nullptr)
const char *u_config_dir(void) try { return config_dir_value().get(); } QUEM_CATCH(nullptr)
const char *u_ramps_dir(void) try { return ramps_dir_value().get(); } QUEM_CATCH(nullptr)

int u_find_file(const char *name, const char **out) try {
  std::string narrow;
  if (name == nullptr || name[0] == '\0' || out == nullptr || !quem::native_path(name, narrow) ||
      narrow.empty()) {
    u_print("%s: no file name given\n", "u_find_file");
    return ERR_INVALID_PARAM;
  }
  bool absolute = narrow[0] == '/' || narrow.compare(0, 2, "./") == 0;
  std::vector<std::string> candidates;
  if (absolute) {
    candidates.push_back(narrow);
  } else {
    candidates.push_back("./" + narrow);
    const char *config = u_config_dir();
    if (config != nullptr) candidates.push_back(quem::join_path(config, narrow));
  }
  for (const std::string &candidate : candidates) {
    char *text = quem::copy_text(candidate);
    if (text == nullptr) {
      u_print("%s: out of memory\n", "u_find_file");
      return ERR_NO_MEM;
    }
    t_found.replace(text);
    // The candidate is already the native path: stat it here rather than
    // through u_file_exists, whose guard would turn a failed allocation into
    // "not found".
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      *out = text;
      return 0;
    }
  }
  if (!absolute && candidates.size() == 1) return ERR_CANT_OPEN_FILE;
  return ERR_CANT_READ_FILE;
} QUEM_CATCH(ERR_NO_MEM)

const char *u_station_file_name(int n) try {
  static char station[U_STATION_NAME_SIZE];
  static std::once_flag once;
  if (n < 0 || n > 9) {
    u_print("%s: station number %d is not 0 to 9\n", "u_station_file_name", n);
    return nullptr;
  }
  std::call_once(once, [n] {
    std::string text = computer_name_value().text;
    text += '.';
    text += static_cast<char>('0' + n);
    std::memcpy(station, text.c_str(), text.size() + 1);
  });
  return station;
} QUEM_CATCH(nullptr)

int u_computer_name(char *dest, int length) try {
  const StoredName &name = computer_name_value();
  if (dest != nullptr && length > 0) {
    std::size_t room = static_cast<std::size_t>(length) - 1;
    std::size_t n = std::min(std::strlen(name.text), room);
    std::memcpy(dest, name.text, n);
    dest[n] = '\0';
  }
  return name.ok ? 0 : 1;
} QUEM_CATCH(1)

char *u_user_name(char *dest) try {
  static char stored[U_NAME_SIZE];
  const StoredName &name = user_name_value();
  if (!name.ok) return nullptr;
  char *target = dest != nullptr ? dest : stored;
  std::memcpy(target, name.text, std::strlen(name.text) + 1);
  return target;
} QUEM_CATCH(nullptr)

}  // extern "C"
