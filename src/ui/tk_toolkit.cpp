#include "ui/tk_toolkit.h"

#include <tk.h>

#include "platform/errors.h"

namespace orlamo {

namespace {

// Tk's own search for its scripts tries TK_LIBRARY first and folders around
// the executable (with no executable name: around the current folder) last,
// unless tk_library names one folder. Without a folder from the caller, it is
// Tk's script folder among the interpreter's package folders, which hold only
// Tcl's own; with none there, Tk does not start.
constexpr std::string_view kOwnScriptFolder = R"tcl(
apply {{} {
  if {[info exists ::tk_library]} return
  foreach dir $::auto_path {
    if {[file isfile [file join $dir tk8.6 tk.tcl]]} {
      set ::tk_library [file join $dir tk8.6]
      return
    }
  }
  error "Tk's scripts are not in Tcl's own folders"
}}
)tcl";

}  // namespace

void* load_tk(TclInterpreter& tcl) {
  tcl.eval(kOwnScriptFolder);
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
