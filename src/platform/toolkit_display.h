// What the window toolkit needs from the platform: where its library is, and
// protection against the display system ending the process on its own.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orlamo::platform {

// Names of the Tcl 8.6 runtime library on this platform, in the order tried.
std::vector<std::string> tcl_library_names();

// Global variables to set in a new interpreter before Tcl's start-up script
// runs: where the launcher ships the toolkit's script folders beside it
// ("tcl_library", "tk_library"; on Windows). Empty where the installed
// library's own compiled-in folders serve (POSIX). Throws OSError when the
// launcher's own folder cannot be found.
std::vector<std::pair<std::string, std::string>> toolkit_library_variables();

// Makes display errors that the toolkit does not handle itself non-fatal for
// the process (on X11 the library's default handlers print and exit). Call
// before the toolkit opens its display: the toolkit chains to the handler it
// finds. Where display errors cannot end the process, does nothing.
void install_display_error_guard() noexcept;

// Watches `native_display` (on X11 an Xlib Display*) so that losing its
// connection returns to the toolkit instead of ending the process. The lost
// connection is then parked on a descriptor that never becomes ready, so the
// toolkit's event loop neither spins on it nor reaches a reused descriptor.
// Xlib keeps queueing requests for a lost connection into its fixed buffer and
// crashes once that is full, so the toolkit must stop drawing soon after.
// The returned flag turns true once the connection is lost; where a lost
// display cannot end the process it never does. Watching the same display
// again gives the same flag.
std::shared_ptr<const std::atomic<bool>> watch_display_loss(void* native_display);

}  // namespace orlamo::platform
