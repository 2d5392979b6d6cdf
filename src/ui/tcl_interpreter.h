// A Tcl interpreter from the Tcl library loaded at run time: the launcher does
// not link the toolkit, so a machine without it still runs the launcher.
#pragma once

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orlamo {

// One interpreter on the calling thread; every call must come from that thread.
class TclInterpreter {
 public:
  // Loads the first loadable library of `library_names`, creates an
  // interpreter, sets the global variables `preset` (name, value) and runs
  // Tcl's own start-up script from `tcl_library` of `preset`, or else from the
  // library's compiled-in script folder. Packages, autoload indexes and
  // modules then come only from Tcl's own folders: that folder, its parent and
  // the library's compiled-in package folders, whatever the environment and
  // the current folder say. Throws RuntimeError with the loader's or Tcl's
  // reason.
  explicit TclInterpreter(std::span<const std::string> library_names,
                          std::span<const std::pair<std::string, std::string>> preset = {});
  // Deletes the interpreter unless abandon() was called.
  ~TclInterpreter();
  TclInterpreter(const TclInterpreter&) = delete;
  TclInterpreter& operator=(const TclInterpreter&) = delete;

  // Evaluates `script` at global level and returns its result. Throws
  // RuntimeError with Tcl's error text, or rethrows what a command made by
  // create_command threw while the script ran.
  std::string eval(std::string_view script);

  // Sets the global variable `name` (an array element as "a(b)") to `value`,
  // which reaches Tcl as is: scripts read it through the variable and never
  // parse it. Invalid UTF-8 shows as U+FFFD. Throws RuntimeError.
  void set_var(const std::string& name, std::string_view value);

  // Makes `name` a Tcl command that calls `action` (its arguments are not
  // passed) and returns the text `action` returns. An exception from `action`
  // stops at the Tcl boundary, makes the command fail, and is rethrown when
  // the running eval returns.
  void create_command(const std::string& name, std::function<std::string()> action);

  // Loads the package `name` at `version` or later and returns the pointer the
  // package registered with it (Tk's: its C function table). Throws
  // RuntimeError.
  void* require_package(const std::string& name, const std::string& version);

  // The interpreter is left alive when this object goes away: deleting it would
  // make the toolkit talk to a display that is gone.
  void abandon() noexcept { abandoned_ = true; }

  // The Tcl_Interp* itself, for the C functions of packages it loaded.
  void* handle() const noexcept { return interp_; }

  struct Api;  // the library's entry points
  // A command made by create_command and where its exception waits.
  struct Command {
    std::function<std::string()> action;
    std::exception_ptr* pending;
    const Api* api;
  };

 private:
  [[noreturn]] void throw_tcl_error(std::string_view what);
  void rethrow_pending();

  std::unique_ptr<Api> api_;
  void* interp_ = nullptr;
  std::list<Command> commands_;
  std::exception_ptr pending_;
  bool abandoned_ = false;
};

}  // namespace orlamo
