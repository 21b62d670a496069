#include "platform/dynlib.h"

#include <dlfcn.h>

#include <mutex>

namespace quem::platform {

namespace {

// dlerror() keeps one state per thread, but the text of one call must be read
// before the next dl call on any thread may change it in older C libraries.
std::mutex g_dl_mutex;

std::string last_error() {
  const char *text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

std::unique_ptr<DynLib> DynLib::open(const std::string &name, std::string &error) {
  std::lock_guard<std::mutex> lock(g_dl_mutex);
  if (name.empty()) {
    error = "cannot load library '': no name given";
    return nullptr;
  }
  dlerror();
  void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = "cannot load library '" + name + "': " + last_error();
    return nullptr;
  }
  return std::unique_ptr<DynLib>(new DynLib(handle, name));
}

DynLib::~DynLib() {
  std::lock_guard<std::mutex> lock(g_dl_mutex);
  dlclose(handle_);
}

void *DynLib::symbol(const std::string &symbol_name, std::string &error) const {
  std::lock_guard<std::mutex> lock(g_dl_mutex);
  dlerror();
  void *address = dlsym(handle_, symbol_name.c_str());
  if (address == nullptr) {
    error = "function '" + symbol_name + "' not found in '" + name_ + "': " + last_error();
    return nullptr;
  }
  return address;
}

}  // namespace quem::platform
