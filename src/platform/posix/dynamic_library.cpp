/*
 * Loads the first shared library that opens from a list of names and resolves symbols in it,
 * reporting failures as std::runtime_error with the loader's own explanation.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace orlamo::platform {

DynamicLibrary DynamicLibrary::open_first(std::span<const std::string> names) {
  if (names.empty()) throw std::runtime_error("no library name to load");
  std::string reasons;
  for (const std::string& name : names) {
    // RTLD_GLOBAL: extensions that the library loads itself resolve against it.
    if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      return DynamicLibrary(handle, name);
    }
    // Read right after the failing dlopen, because dlerror reports only the latest failure and
    // clears it.
    const char* why = ::dlerror();
    if (!reasons.empty()) reasons += "; ";
    reasons += why ? why : name + ": cannot be loaded";
  }
  throw std::runtime_error("cannot load any of the libraries tried: " + reasons);
}

void* DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // A symbol whose address is null counts as missing; dlerror may then have no text, hence the
  // check below.
  if (address == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("symbol ") + name + " not found in " + name_ +
                             (why ? std::string(": ") + why : std::string()));
  }
  return address;
}

}  // namespace orlamo::platform
