// Whether a process has put up a window the user can see.
#pragma once

namespace orlamo::platform {

// True when some visible top-level window without an owner belongs to process
// `pid`; false otherwise and on every failure (no display, a failed query).
bool has_visible_unowned_window(long pid) noexcept;

}  // namespace orlamo::platform
