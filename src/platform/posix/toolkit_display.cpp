#include "platform/toolkit_display.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/posix/x11_api.h"

namespace orlamo::platform {

namespace {

// An X protocol error that the toolkit left unhandled (for example a request
// about a window another client destroyed) is dropped: the failing widget
// operation shows up as a failed command instead of the process exiting.
int ignore_protocol_error(Display*, XErrorEvent*) { return 0; }

// Xlib calls this first on a lost connection; the exit handler set per display
// decides what happens next. Nothing is printed: the launcher runs windowless.
int quiet_io_error(Display*) { return 0; }

using LostFlag = std::atomic<bool>;

void on_connection_lost(Display* display, void* user_data) {
  static_cast<LostFlag*>(user_data)->store(true);
  int never_ready[2];
  if (::pipe2(never_ready, O_CLOEXEC) != 0) return;
  // The write end stays open for good, so the read end is never readable.
  ::dup3(never_ready[0], ConnectionNumber(display), O_CLOEXEC);
  ::close(never_ready[0]);
}

}  // namespace

std::vector<std::string> tcl_library_names() {
  return {"libtcl8.6.so", "libtcl8.6.so.0"};
}

std::vector<std::pair<std::string, std::string>> toolkit_library_variables() { return {}; }

void install_display_error_guard() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      xlib_api().set_error_handler(&ignore_protocol_error);
      xlib_api().set_io_error_handler(&quiet_io_error);
    } catch (...) {
      // Without Xlib the toolkit cannot open a display either: nothing to guard.
    }
  });
}

std::shared_ptr<const std::atomic<bool>> watch_display_loss(void* native_display) {
  // Flags live as long as their display connections, which the toolkit keeps
  // open until the process ends.
  static std::mutex mutex;
  static std::map<void*, std::shared_ptr<LostFlag>> flags;
  const std::lock_guard lock(mutex);
  std::shared_ptr<LostFlag>& flag = flags[native_display];
  if (!flag) {
    flag = std::make_shared<LostFlag>(false);
    if (native_display != nullptr) {
      xlib_api().set_io_error_exit_handler(static_cast<Display*>(native_display),
                                           &on_connection_lost, flag.get());
    }
  }
  return flag;
}

}  // namespace orlamo::platform
