// Libraries opened at run time, so that an optional component (the window
// toolkit) can be missing from a machine without stopping the launcher.
#pragma once

#include <span>
#include <utility>
#include <string>

namespace orlamo::platform {

// A loaded shared library. It stays loaded until the process ends: libraries
// such as the toolkit start threads and register exit handlers, and unloading
// them under those would crash the process.
class DynamicLibrary {
 public:
  // Opens the first of `names` that the loader can load, looking them up the
  // platform's way (bare names through the loader's search path), with every
  // symbol resolved at once and made visible to libraries loaded later.
  // Throws std::runtime_error naming each attempt and the loader's reason when none
  // loads, or when `names` is empty.
  static DynamicLibrary open_first(std::span<const std::string> names);

  // The address of `symbol`. Throws std::runtime_error when the library lacks it.
  void* symbol(const char* name) const;

  // Stores the address of function `name` in `out`, typed as `out` is (a
  // pointer declared with decltype(&::name)). Throws as symbol() does.
  template <typename Function>
  void resolve(const char* name, Function& out) const {
    out = reinterpret_cast<Function>(symbol(name));
  }

  // The name from the list that was loaded.
  const std::string& name() const noexcept { return name_; }

 private:
  DynamicLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

}  // namespace orlamo::platform
