// The status window: heading, status line, progress bar, detail line, and the
// error and yes/no message boxes. No operation ever throws; while there is no
// usable window every operation does nothing and ask_update answers nullopt.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlamo {

// "0 B", "1.2 KB", "1024.0 KB", "1.00 GB": 1024-based, "." as separator.
std::string format_bytes(std::int64_t value);

class StatusWindow {
 public:
  // With `enabled` false the toolkit is never loaded.
  explicit StatusWindow(bool enabled);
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
  void close() noexcept;
  void show_fatal(std::string_view text) noexcept;
  // Yes: true, No: false, nothing shown: nullopt.
  std::optional<bool> ask_update(std::string_view title, std::string_view text,
                                 bool required) noexcept;

  struct Toolkit;  // the loaded toolkit and its widgets

 private:
  void _pump() noexcept;

  bool enabled_ = false;
  std::unique_ptr<Toolkit> toolkit_;
  std::string mode_ = "indeterminate";
};

}  // namespace orlamo
