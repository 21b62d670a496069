// Shared libraries loaded at run time (dlopen / dlsym), with messages that
// say which library or function failed and why.
#pragma once

#include <memory>
#include <string>

namespace quem::platform {

class DynLib {
 public:
  // Loads the library (a path, or a name the dynamic loader searches for).
  // Null with "cannot load library '<name>': <reason>" in `error`.
  static std::unique_ptr<DynLib> open(const std::string &name, std::string &error);
  ~DynLib();
  DynLib(const DynLib &) = delete;
  DynLib &operator=(const DynLib &) = delete;

  // The address of a function or variable; null with "function '<symbol>'
  // not found in '<library>': <reason>" in `error`.
  void *symbol(const std::string &name, std::string &error) const;

  // The address as a function pointer of type F.
  template <typename F>
  F function(const std::string &name, std::string &error) const {
    return reinterpret_cast<F>(symbol(name, error));
  }

  const std::string &name() const { return name_; }

 private:
  DynLib(void *handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void *handle_;
  std::string name_;
};

}  // namespace quem::platform
