#include "ui/tk_toolkit.h"

#include <tk.h>

#include "platform/errors.h"

namespace orlamo {

void* load_tk(TclInterpreter& tcl) {
  // Tk registers its C function table with the package; the launcher is not
  // linked against Tk, so that table is its only way to reach Tk's C side.
  const auto* tk = static_cast<const TkStubs*>(tcl.require_package("Tk", "8.6"));
  if (tk == nullptr || tk->tk_MainWindow == nullptr) {
    throw RuntimeError("Tk did not provide its function table");
  }
  Tk_Window main_window = tk->tk_MainWindow(static_cast<Tcl_Interp*>(tcl.handle()));
  if (main_window == nullptr) throw RuntimeError("Tk has no main window");
  return Tk_Display(main_window);
}

}  // namespace orlamo
