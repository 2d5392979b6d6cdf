// Tk, brought into a Tcl interpreter at run time.
#pragma once

#include "ui/tcl_interpreter.h"

namespace orlamo {

// Loads Tk 8.6 into `tcl`, which creates its main window "." on the display
// named by the environment, and returns that display's native handle (an Xlib
// Display* on X11) for platform::watch_display_loss. Throws RuntimeError
// (no display, no Tk).
void* load_tk(TclInterpreter& tcl);

}  // namespace orlamo
