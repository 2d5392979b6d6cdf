// Tk, brought into a Tcl interpreter at run time.
#pragma once

#include "ui/tcl_interpreter.h"

namespace orlamo {

// Loads Tk 8.6 into `tcl`, which creates its main window "." on the display
// named by the environment, and returns that display's native handle (an Xlib
// Display* on X11) for platform::watch_display_loss. Tk's scripts come from
// `tk_library` when it is set, else from the tk8.6 folder among the
// interpreter's package folders. Throws RuntimeError (no display, no Tk).
void* load_tk(TclInterpreter& tcl);

}  // namespace orlamo
