#include "platform/toolkit_display.h"

#include "platform/this_process.h"
#include "platform/utf8_path.h"

namespace orlamo::platform {

// Only beside the launcher: a Tcl found through the current folder or PATH
// could belong to anyone.
std::vector<std::string> tcl_library_names() {
  try {
    return {path_to_utf8(current_executable_path().parent_path() / "tcl86.dll")};
  } catch (...) {
    return {};
  }
}

// Windows reports display failures to the call that met them; none ends the process.
void install_display_error_guard() noexcept {}

std::shared_ptr<const std::atomic<bool>> watch_display_loss(void*) {
  return std::make_shared<const std::atomic<bool>>(false);
}

}  // namespace orlamo::platform
