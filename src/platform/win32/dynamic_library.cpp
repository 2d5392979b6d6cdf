#include "platform/dynamic_library.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "platform/utf8_path.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

// A full path loads that file, and the libraries it needs come from its own
// folder first; a bare name is looked up only in the launcher's folder and
// the system folder. Neither way reaches the current folder or PATH, which
// another program may control.
HMODULE load(const std::filesystem::path& path) {
  if (path.is_absolute())
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return ::LoadLibraryExW(path.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

DynamicLibrary DynamicLibrary::open_first(std::span<const std::string> names) {
  if (names.empty()) throw std::runtime_error("no library name to load");
  std::string reasons;
  for (const std::string& name : names) {
    if (HMODULE handle = load(path_from_utf8(name))) return DynamicLibrary(handle, name);
    const DWORD error = ::GetLastError();
    if (!reasons.empty()) reasons += "; ";
    reasons += name + ": " + windows_error_text(error);
  }
  throw std::runtime_error("cannot load any of the libraries tried: " + reasons);
}

void* DynamicLibrary::symbol(const char* name) const {
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) {
    throw std::runtime_error(std::string("symbol ") + name + " not found in " + name_ + ": " +
                             windows_error_text(::GetLastError()));
  }
  // Function and data pointers have one size here; copying avoids a cast
  // between the two kinds that the language leaves open.
  static_assert(sizeof(address) == sizeof(void*));
  void* out = nullptr;
  std::memcpy(&out, &address, sizeof out);
  return out;
}

}  // namespace orlamo::platform
