#include "ui/tcl_interpreter.h"

#include <tcl.h>

#include <stdexcept>

#include "platform/errors.h"
#include "text/text.h"
#include "platform/dynamic_library.h"

namespace orlamo {

// The few entry points of the loaded library; types from tcl.h, addresses
// from the loader.
struct TclInterpreter::Api {
  decltype(&::Tcl_FindExecutable) find_executable;
  decltype(&::Tcl_CreateInterp) create_interp;
  decltype(&::Tcl_Init) init;
  decltype(&::Tcl_EvalEx) eval_ex;
  decltype(&::Tcl_GetStringResult) get_string_result;
  decltype(&::Tcl_SetVar2) set_var2;
  decltype(&::Tcl_CreateCommand) create_command;
  decltype(&::Tcl_PkgRequireEx) pkg_require_ex;
  decltype(&::Tcl_SetResult) set_result;
  decltype(&::Tcl_DeleteInterp) delete_interp;
};

namespace {

Tcl_Interp* as_interp(void* interp) { return static_cast<Tcl_Interp*>(interp); }

// Tcl keeps strings in UTF-8 whose NUL is written as C0 80, so a NUL inside a
// text survives the C interface instead of ending it there.
std::string to_tcl_text(std::string_view text) {
  const std::string valid = utf8_replace_invalid(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    // The text a, NUL, b becomes the bytes 61 C0 80 62. The repair above has to come first, since
    // it would take C0 80 for malformed.
    if (c == '\0') {
      out += "\xC0\x80";
    } else {
      out += c;
    }
  }
  return out;
}

// Tcl's start-up script takes init.tcl from the first folder that has one
// among TCL_LIBRARY, the compiled-in folder and folders around the executable
// (with no executable name: around the current folder), unless tcl_library
// names one folder. Without a folder from the caller, the library's own
// compiled-in one is that folder; a relative one would be the current folder.
constexpr std::string_view kOwnScriptFolder = R"tcl(
if {![info exists ::tcl_library]} {
  set ::tcl_library [::tcl::pkgconfig get scriptdir,runtime]
}
if {[file pathtype $::tcl_library] ne "absolute"} {
  error "Tcl's script folder is not an absolute path: $::tcl_library"
}
)tcl";

// After Tcl's start-up script and before the first package is looked for:
// the package search, the autoloader (whose index files are evaluated as
// scripts) and the module search read only Tcl's own folders: its script
// folder, the folder that holds it and the absolute package folders compiled
// into the library. Dropped: TCLLIBPATH, lib in the parent of the
// executable's folder (on Windows that of the application folder; with no
// executable name, as on Linux, the current folder), the module path
// variables, and the module folders derived from them.
constexpr std::string_view kOwnPackageFolders = R"tcl(
apply {{} {
  set ::auto_path [list $::tcl_library [file dirname $::tcl_library]]
  if {[info exists ::tcl_pkgPath]} {
    foreach dir $::tcl_pkgPath {
      if {[file pathtype $dir] eq "absolute" && $dir ni $::auto_path} {lappend ::auto_path $dir}
    }
  }
  set roots [lmap dir $::auto_path {file split [file normalize $dir]}]
  # The first call loads the module search, which adds its defaults then.
  foreach path [::tcl::tm::path list] {
    set parts [file split [file normalize $path]]
    set inside 0
    foreach root $roots {
      if {[lrange $parts 0 [llength $root]-1] eq $root} {
        set inside 1
        break
      }
    }
    if {!$inside} {::tcl::tm::path remove $path}
  }
}}
)tcl";

int run_command(ClientData client_data, Tcl_Interp* interp, int, const char**) noexcept {
  auto* command = static_cast<TclInterpreter::Command*>(client_data);
  try {
    std::string result = to_tcl_text(command->action());
    // TCL_VOLATILE makes Tcl copy the text, whose buffer is gone when this function returns.
    command->api->set_result(interp, result.data(), TCL_VOLATILE);
    return TCL_OK;
  } catch (...) {
    // The first exception wins when several commands fail before the next rethrow.
    if (!*command->pending) *command->pending = std::current_exception();
    return TCL_ERROR;
  }
}

}  // namespace

TclInterpreter::TclInterpreter(std::span<const std::string> library_names,
                               std::span<const std::pair<std::string, std::string>> preset)
    : api_(std::make_unique<Api>()) {
  try {
    const platform::DynamicLibrary library = platform::DynamicLibrary::open_first(library_names);
    library.resolve("Tcl_FindExecutable", api_->find_executable);
    library.resolve("Tcl_CreateInterp", api_->create_interp);
    library.resolve("Tcl_Init", api_->init);
    library.resolve("Tcl_EvalEx", api_->eval_ex);
    library.resolve("Tcl_GetStringResult", api_->get_string_result);
    library.resolve("Tcl_SetVar2", api_->set_var2);
    library.resolve("Tcl_CreateCommand", api_->create_command);
    library.resolve("Tcl_PkgRequireEx", api_->pkg_require_ex);
    library.resolve("Tcl_SetResult", api_->set_result);
    library.resolve("Tcl_DeleteInterp", api_->delete_interp);
  } catch (const std::runtime_error& error) {
    throw RuntimeError(std::string("Tcl is not available: ") + error.what());
  }
  api_->find_executable(nullptr);
  interp_ = api_->create_interp();
  if (interp_ == nullptr) throw RuntimeError("Tcl could not create an interpreter");
  try {
    for (const auto& [name, value] : preset) set_var(name, value);
    eval(kOwnScriptFolder);
    if (api_->init(as_interp(interp_)) != TCL_OK) throw_tcl_error("Tcl could not start");
    eval(kOwnPackageFolders);
  } catch (...) {
    api_->delete_interp(as_interp(interp_));
    interp_ = nullptr;
    throw;
  }
}

TclInterpreter::~TclInterpreter() {
  // An abandoned interpreter stays undeleted, since deleting it could run toolkit clean-up against
  // a lost display.
  if (interp_ != nullptr && !abandoned_) api_->delete_interp(as_interp(interp_));
}

std::string TclInterpreter::eval(std::string_view script) {
  const int status = api_->eval_ex(as_interp(interp_), script.data(),
                                   static_cast<int>(script.size()), TCL_EVAL_GLOBAL);
  // Comes before the status check: a script may catch the command's error and end with TCL_OK, and
  // the C++ exception must still surface.
  rethrow_pending();
  if (status != TCL_OK) throw_tcl_error("Tcl script failed");
  return api_->get_string_result(as_interp(interp_));
}

void TclInterpreter::set_var(const std::string& name, std::string_view value) {
  const std::string text = to_tcl_text(value);
  // With a null second name part, a name such as orlamo_ui(title) addresses an array element.
  // TCL_LEAVE_ERR_MSG puts the reason where throw_tcl_error() reads it.
  if (api_->set_var2(as_interp(interp_), name.c_str(), nullptr, text.c_str(),
                     TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw_tcl_error("cannot set Tcl variable " + name);
  }
}

void TclInterpreter::create_command(const std::string& name,
                                    std::function<std::string()> action) {
  // Tcl keeps the address of this entry as client data, so it must not move while the command
  // exists.
  Command& command = commands_.emplace_back(Command{std::move(action), &pending_, api_.get()});
  api_->create_command(as_interp(interp_), name.c_str(), &run_command, &command, nullptr);
}

void* TclInterpreter::require_package(const std::string& name, const std::string& version) {
  void* client_data = nullptr;
  // The 0 accepts any version that satisfies the request, not just the exact one.
  if (api_->pkg_require_ex(as_interp(interp_), name.c_str(), version.c_str(), 0, &client_data) ==
      nullptr) {
    throw_tcl_error("cannot load Tcl package " + name);
  }
  return client_data;
}

void TclInterpreter::throw_tcl_error(std::string_view what) {
  throw RuntimeError(std::string(what) + ": " + api_->get_string_result(as_interp(interp_)));
}

void TclInterpreter::rethrow_pending() {
  // The exchange empties the slot before throwing, so the next eval() does not report the same
  // failure again.
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

}  // namespace orlamo
