// Acting as a person at the test display (the one named by DISPLAY): answering
// the toolkit's message boxes and pressing a window's close button.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace orlamo::test {

class XvfbDisplay;

// The one display for every window of a test process, started on first use.
// Tk keeps a display connection until the process ends and would use the
// stale one if a later Xvfb got the same display number, so a process that
// builds windows on several displays in turn crashes inside Tk.
XvfbDisplay& process_display();

// Answers the next message box from a helper thread while the test's own
// thread blocks in the call that shows it: waits for the box to appear,
// focuses it and presses `key` ("Return" for the default button, "Escape" or
// "alt+Cyrillic_en" for Нет), as a person would. With `screenshot` set, the box is
// saved there as a PNG picture before the key is pressed.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(std::string key, std::filesystem::path screenshot = {},
                              std::chrono::milliseconds wait = std::chrono::seconds(15));
  ~MessageBoxAnswerer();
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  // The title the box showed, or nullopt when no box appeared in time. Waits
  // for the helper thread.
  std::optional<std::string> title();

 private:
  std::future<std::optional<std::string>> result_;
  std::thread thread_;
};

// Sends WM_DELETE_WINDOW to X window `window`, as a window manager's close
// button does. Throws std::runtime_error when the display cannot be opened.
void press_close_button(unsigned long window);

// Destroys X window `window` from another client, as a misbehaving program
// or a window manager's kill would. Throws std::runtime_error without display.
void destroy_window(unsigned long window);

// Ids of the viewable top-level windows named exactly `title`, one a line.
std::string visible_windows_named(const std::string& title);

// The pixels of a picture file as 8-bit RGB triples (ImageMagick's convert).
std::string rgb_pixels(const std::filesystem::path& picture);

}  // namespace orlamo::test
