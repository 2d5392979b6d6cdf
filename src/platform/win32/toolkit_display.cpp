#include "platform/toolkit_display.h"

#include "platform/this_process.h"
#include "platform/utf8_path.h"

namespace orlamo::platform {

// Only from the launcher's own "tcl" folder: a Tcl found through the current
// folder or PATH could belong to anyone. Tcl finds its scripts from the DLL's
// place (bin\..\lib\tcl8.6), and Tk's package index loads ..\..\bin\tk86.dll.
std::vector<std::string> tcl_library_names() {
  try {
    return {path_to_utf8(current_executable_path().parent_path() / "tcl" / "bin" / "tcl86.dll")};
  } catch (...) {
    return {};
  }
}

// Never empty: without these the library's compiled-in folders would serve,
// which are paths of the build machine.
std::vector<std::pair<std::string, std::string>> toolkit_library_variables() {
  const auto lib = current_executable_path().parent_path() / "tcl" / "lib";
  return {{"tcl_library", path_to_utf8(lib / "tcl8.6")},
          {"tk_library", path_to_utf8(lib / "tk8.6")}};
}

// Windows reports display failures to the call that met them; none ends the process.
void install_display_error_guard() noexcept {}

std::shared_ptr<const std::atomic<bool>> watch_display_loss(void*) {
  return std::make_shared<const std::atomic<bool>>(false);
}

}  // namespace orlamo::platform
