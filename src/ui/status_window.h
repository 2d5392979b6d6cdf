// The status window: heading, status line, progress bar, detail line, and the
// error and yes/no message boxes. No operation ever throws; while there is no
// usable window every operation does nothing and ask_update answers nullopt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlamo {

// "0 B", "1.2 KB", "1024.0 KB", "1.00 GB": 1024-based, "." as separator.
std::string format_bytes(std::int64_t value);

class StatusWindow {
 public:
  // With `enabled` false the toolkit is never loaded. Without the toolkit or
  // a display the object is built all the same, with enabled() false.
  explicit StatusWindow(bool enabled);
  // The same, loading Tcl from the first loadable of `tcl_library_names`
  // instead of the platform's usual names.
  StatusWindow(bool enabled, std::vector<std::string> tcl_library_names);
  ~StatusWindow();
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // True only while a usable window exists.
  bool enabled() const noexcept { return enabled_; }

  // Replaces both lines; `percent` nullopt shows the moving bar, a number the
  // filled bar (cut toward zero, clamped to 0..100).
  void set_status(std::string_view text, std::string_view detail = {},
                  std::optional<double> percent = std::nullopt) noexcept;
  // The download progress texts; the download's progress callback.
  void set_download_progress(std::int64_t downloaded, std::int64_t total) noexcept;
  // Destroys the window; enabled() is false afterwards. Also the close button.
  void close() noexcept;
  // The error box (empty text: the generic start-up error); returns when the
  // user has closed it.
  void show_fatal(std::string_view text) noexcept;
  // The Yes/No box over the window, with the warning icon when `required`.
  // Yes: true, No: false, nothing shown or no answer: nullopt.
  std::optional<bool> ask_update(std::string_view title, std::string_view text,
                                 bool required) noexcept;

  // Evaluates a Tcl script in the window's interpreter and returns its result,
  // so that tests can read the window's state through the toolkit. Throws
  // RuntimeError when no interpreter was made or the script fails.
  std::string eval_for_test(std::string_view script);

  struct Toolkit;  // the loaded toolkit and its widgets

 private:
  void build(std::vector<std::string> tcl_library_names);
  void pump() noexcept;
  void disable() noexcept;

  bool enabled_ = false;
  std::unique_ptr<Toolkit> toolkit_;
  std::string mode_ = "indeterminate";
};

}  // namespace orlamo
