/*
 * Shows launch progress and message boxes in a Tk window driven by small Tcl scripts. Construction
 * loads the toolkit and builds the widgets; after that, status updates write Tcl variables, adjust
 * the bar and pump the event loop, where the close button can call back into this object. Failures
 * while building or updating turn the window off through disable(), so callers see no exception
 * from them. Once the display is reported lost, the interpreter is abandoned and its timers are
 * cancelled. No background loop runs here: the window repaints only while a call pumps events or
 * shows a box.
 */
#include "ui/status_window.h"

#include <cmath>
#include <limits>

#include "platform/errors.h"
#include "config/settings.h"
#include "ui/tcl_interpreter.h"
#include "ui/tk_toolkit.h"
#include "platform/toolkit_display.h"

namespace orlamo {

namespace {

constexpr std::string_view kDownloadStatus = "Загрузка обновления...";
constexpr std::string_view kWaitingForServer =
    ". Ожидаем ответ сервера, это может занять до 30 секунд.";
constexpr std::string_view kConnecting =
    "Подключаемся к серверу. Если прогресс долго не меняется, подождите или перезапустите.";
constexpr std::string_view kDefaultFatalText = "Ошибка запуска приложения.";

// Every user text reaches Tcl through the variables of the orlamo_ui array;
// the scripts only name them, so no text is ever parsed as Tcl.
constexpr std::string_view kBuildScript = R"tcl(
wm title . $::orlamo_ui(title)
wm resizable . 0 0
wm geometry . 520x160
wm protocol . WM_DELETE_WINDOW orlamo_close
catch {wm iconbitmap . -default ""}
ttk::frame .frame -padding 12
pack .frame -fill both -expand 1
ttk::label .frame.heading -text $::orlamo_ui(heading) -font {{Segoe UI} 11 bold}
pack .frame.heading -anchor w
set ::orlamo_status $::orlamo_ui(initial_status)
set ::orlamo_detail ""
ttk::label .frame.status -textvariable ::orlamo_status -font {{Segoe UI} 10}
pack .frame.status -anchor w -pady {10 2}
ttk::progressbar .frame.progress -orient horizontal -mode indeterminate -maximum 100 -length 490
pack .frame.progress -fill x -pady {4 6}
.frame.progress start 8
ttk::label .frame.detail -textvariable ::orlamo_detail -font {{Segoe UI} 9}
pack .frame.detail -anchor w
)tcl";

// A message box runs its own event loop, where a lost display would go on
// being drawn to; the watch ends the box instead (its answer is then void).
constexpr std::string_view kBoxScript = R"tcl(
proc ::orlamo_watch_box {} {
  if {[orlamo_display_lost]} {
    catch {.frame.progress stop}
    catch {destroy .__tk__messagebox}
  } else {
    set ::orlamo_box(watch) [after 50 ::orlamo_watch_box]
  }
}
proc ::orlamo_show_box {command args} {
  set ::orlamo_box(watch) [after 50 ::orlamo_watch_box]
  try {
    return [$command {*}$args -title $::orlamo_box(title) -message $::orlamo_box(message)]
  } finally {
    after cancel $::orlamo_box(watch)
  }
}
# The question tells the user to press 'Да' or 'Нет', so its buttons must say
# so whatever the process locale: Tk's own box (on every platform, where the
# native one would follow the system's language) takes its button texts from
# the message catalogue, switched to Russian while it is shown.
proc ::orlamo_ask_box {args} {
  set locale [::msgcat::mclocale]
  ::msgcat::mclocale ru
  try {
    return [orlamo_show_box ::tk::MessageBox {*}$args]
  } finally {
    ::msgcat::mclocale $locale
  }
}
)tcl";

// A whole percent for the bar: cut toward zero, then held to 0..100.
long bar_value(double percent) {
  // Converting NaN to an integer is undefined, so it is sorted out before the cast; 37.9 gives 37.
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= 100) return 100;
  return static_cast<long>(percent);
}

// downloaded * 100 / total cut toward zero, without overflowing; total > 0.
double download_percentage(std::int64_t downloaded, std::int64_t total) {
  // Up to this limit the multiplication by 100 fits in 64 bits, so 1536 of 4096 gives 153600 /
  // 4096 = 37 in whole numbers. Beyond it the division is done in double, trading exactness for
  // range.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
  if (downloaded > kLimit || downloaded < -kLimit) {
    return std::trunc(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
  }
  return static_cast<double>(downloaded * 100 / total);
}

}  // namespace

// Owns the interpreter together with the display-loss flag. The flag pointer stays null until
// build() has loaded Tk, and display_lost() reads null as not lost.
struct StatusWindow::Toolkit {
  explicit Toolkit(std::span<const std::string> names)
      : tcl(names, platform::toolkit_library_variables()) {}

  // After a lost display the toolkit must not run again, not even to clean up.
  bool display_lost() const noexcept { return lost && lost->load(); }

  TclInterpreter tcl;
  std::shared_ptr<const std::atomic<bool>> lost;
  bool root = false;  // the whole window was built
};

StatusWindow::StatusWindow(bool enabled)
    : StatusWindow(enabled, enabled ? platform::tcl_library_names() : std::vector<std::string>{}) {}

StatusWindow::StatusWindow(bool enabled, std::vector<std::string> tcl_library_names) {
  if (!enabled) return;
  try {
    build(std::move(tcl_library_names));
    // pump() does nothing until both flags are set, so they come before the first refresh. If
    // build() throws, both stay false, though toolkit_ may already exist.
    toolkit_->root = true;
    enabled_ = true;
    pump();
  } catch (...) {
    disable();
  }
}

// Defaulted here, where Toolkit is a complete type, as the unique_ptr needs for deleting it.
StatusWindow::~StatusWindow() = default;

void StatusWindow::build(std::vector<std::string> tcl_library_names) {
  platform::install_display_error_guard();
  toolkit_ = std::make_unique<Toolkit>(tcl_library_names);
  TclInterpreter& tcl = toolkit_->tcl;
  // Tk must be in the interpreter before the scripts below use its commands; the flag obtained
  // here is what display_lost() reads.
  toolkit_->lost = platform::watch_display_loss(load_tk(tcl));
  // The commands capture this, which relies on the object being neither copied nor moved and on
  // its owning the interpreter that calls them.
  tcl.create_command("orlamo_close", [this] {
    close();
    return std::string();
  });
  tcl.create_command("orlamo_display_lost",
                     [this] { return std::string(toolkit_->display_lost() ? "1" : "0"); });
  // The build script reads these elements while it runs, so they are set first.
  tcl.set_var("orlamo_ui(title)", APP_BRAND);
  tcl.set_var("orlamo_ui(heading)", "Подготовка запуска " + std::string(APP_BRAND));
  tcl.set_var("orlamo_ui(initial_status)", "Запуск...");
  tcl.eval(kBuildScript);
  tcl.eval(kBoxScript);
}

// Without a lost display only the flag changes, and the toolkit stays until the destructor. With
// one, the interpreter is also abandoned, so that its own destructor skips the deletion.
void StatusWindow::disable() noexcept {
  enabled_ = false;
  if (!toolkit_ || !toolkit_->display_lost()) return;
  toolkit_->tcl.abandon();
  try {
    // Timers (the bar's animation) would go on drawing to the lost display
    // whenever any later event loop runs.
    toolkit_->tcl.eval("foreach id [after info] {after cancel $id}");
  } catch (...) {
  }
}

void StatusWindow::pump() noexcept {
  if (!enabled_ || !toolkit_ || !toolkit_->root) return;
  try {
    toolkit_->tcl.eval("update idletasks");
    // This runs pending events, among them a click on the close button, which reaches close() and
    // clears enabled_ before eval() returns.
    toolkit_->tcl.eval("update");
    if (toolkit_->display_lost()) disable();
  } catch (...) {
    disable();
  }
}

void StatusWindow::set_status(std::string_view text, std::string_view detail,
                              std::optional<double> percent) noexcept {
  if (!enabled_) return;
  try {
    TclInterpreter& tcl = toolkit_->tcl;
    tcl.set_var("orlamo_status", text);
    tcl.set_var("orlamo_detail", detail);
    if (!percent) {
      // The bar is reconfigured only when the mode changes, so repeated updates don't restart its
      // animation. The initial mode_ matches the bar that the build script creates.
      if (mode_ != "indeterminate") {
        tcl.eval(
            ".frame.progress stop\n"
            ".frame.progress configure -mode indeterminate\n"
            ".frame.progress start 8");
        mode_ = "indeterminate";
      }
    } else {
      if (mode_ != "determinate") {
        tcl.eval(".frame.progress stop\n.frame.progress configure -mode determinate");
        mode_ = "determinate";
      }
      tcl.eval(".frame.progress configure -value " + std::to_string(bar_value(*percent)));
    }
    pump();
  } catch (...) {
    disable();
  }
}

void StatusWindow::set_download_progress(std::int64_t downloaded, std::int64_t total) noexcept {
  std::string detail;
  std::optional<double> percent;
  try {
    if (total > 0) {
      percent = download_percentage(downloaded, total);
      // For 1536 of 4096 the line reads "1.5 KB из 4.0 KB" and the bar stands at 37. With nothing
      // downloaded yet, the waiting text is added.
      detail = downloaded <= 0 ? "0 из " + format_bytes(total) + std::string(kWaitingForServer)
                               : format_bytes(downloaded) + " из " + format_bytes(total);
    } else {
      detail = downloaded <= 0 ? std::string(kConnecting) : format_bytes(downloaded);
    }
  } catch (...) {
    // If the texts can't be built, for instance for lack of memory, the window keeps what it
    // showed.
    return;
  }
  set_status(kDownloadStatus, detail, percent);
}

void StatusWindow::close() noexcept {
  if (!enabled_ || !toolkit_ || !toolkit_->root) return;
  // Cleared first, so that nothing run by the script below can enter close() again or update the
  // window.
  enabled_ = false;
  if (toolkit_->display_lost()) {
    disable();
    return;
  }
  try {
    // The bar's animation timer would outlive the window and fail later.
    toolkit_->tcl.eval("catch {.frame.progress stop}\ndestroy .");
  } catch (...) {
  }
  // Needed once more because the display can be lost while the window is being destroyed.
  disable();
}

void StatusWindow::show_fatal(std::string_view text) noexcept {
  if (!enabled_ || !toolkit_ || !toolkit_->root) return;
  try {
    TclInterpreter& tcl = toolkit_->tcl;
    tcl.set_var("orlamo_box(title)", APP_BRAND);
    tcl.set_var("orlamo_box(message)", text.empty() ? kDefaultFatalText : text);
    // eval() returns only when the box is gone, whether the user closed it or the watch ended it.
    tcl.eval("orlamo_show_box tk_messageBox -icon error -type ok");
  } catch (...) {
  }
  // Placed after the try block so that a failed script also gets here.
  if (toolkit_->display_lost()) disable();
}

std::optional<bool> StatusWindow::ask_update(std::string_view title, std::string_view text,
                                             bool required) noexcept {
  if (!enabled_ || !toolkit_ || !toolkit_->root) return std::nullopt;
  try {
    pump();
    // The close button may have ended the window during that refresh.
    if (!enabled_) return std::nullopt;
    TclInterpreter& tcl = toolkit_->tcl;
    tcl.set_var("orlamo_box(title)", title.empty() ? APP_BRAND : title);
    tcl.set_var("orlamo_box(message)", text);
    // The flag changes only the icon; the user can still choose No.
    tcl.set_var("orlamo_box(icon)", required ? "warning" : "question");
    const std::string answer =
        tcl.eval("orlamo_ask_box -type yesno -icon $::orlamo_box(icon) -parent .");
    // Checked before the answer, because a box ended by the watch may return something the user
    // never chose.
    if (toolkit_->display_lost()) {
      disable();
      return std::nullopt;
    }
    if (answer == "yes") return true;
    if (answer == "no") return false;
  } catch (...) {
    // A failed script leaves the window in use unless the display is lost; the caller gets nullopt
    // either way.
    if (toolkit_->display_lost()) disable();
  }
  return std::nullopt;
}

std::string StatusWindow::eval_for_test(std::string_view script) {
  // close() keeps toolkit_, so scripts can still be evaluated after the window is gone.
  if (!toolkit_) throw RuntimeError("the status window has no Tcl interpreter");
  return toolkit_->tcl.eval(script);
}

}  // namespace orlamo
