#include "support/desktop_user.h"

#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orlamo::test {

namespace {

// The standard output of a program run to its end (no shell involved).
std::string run_output(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec, so that a child started at the same time by another thread
  // does not hold the write end open (dup2 in the child clears the flag).
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  if (spawned == 0) {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(fds[0]);
  if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);
  return out;
}

Display* open_display() {
  Display* display = ::XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("cannot open the X display");
  return display;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Boxes an answerer has taken: a box stays mapped for a moment after its
// answer, and the next answerer must wait for the box after it.
std::mutex answered_mutex;
std::set<std::string> answered_boxes;

// The first shown message box that no answerer has taken yet, taken now;
// empty when there is none.
std::string take_unanswered_box() {
  // Tk's message boxes are top-levels of their own class name.
  std::istringstream shown(
      run_output({"xdotool", "search", "--onlyvisible", "--classname", "__tk__messagebox"}));
  const std::lock_guard<std::mutex> lock(answered_mutex);
  for (std::string id; std::getline(shown, id);) {
    if (!id.empty() && answered_boxes.insert(id).second) return id;
  }
  return {};
}

std::optional<std::string> find_and_answer(const std::string& key,
                                           const std::filesystem::path& screenshot,
                                           std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string id = take_unanswered_box();
    if (!id.empty()) {
      const std::string title = first_line(run_output({"xdotool", "getwindowname", id}));
      if (!screenshot.empty()) {
        // Once drawn: the box may be mapped before Tk has painted it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run_output({"import", "-window", id, screenshot.string()});
      }
      // Keys reach Tk only when its window has the focus. On a busy machine
      // the box can be mapped before its bindings are live and a key is lost:
      // press again while the same box is still shown.
      while (true) {
        run_output({"xdotool", "windowfocus", "--sync", id, "key", key});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string shown =
            run_output({"xdotool", "search", "--onlyvisible", "--classname", "__tk__messagebox"});
        const bool still_shown = ("\n" + shown + "\n").find("\n" + id + "\n") != std::string::npos;
        if (!still_shown || std::chrono::steady_clock::now() >= deadline) {
          return title;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace

XvfbDisplay& process_display() {
  static XvfbDisplay display;
  return display;
}

MessageBoxAnswerer::MessageBoxAnswerer(std::string key, std::filesystem::path screenshot,
                                       std::chrono::milliseconds wait) {
  std::packaged_task<std::optional<std::string>()> task(
      [key = std::move(key), screenshot = std::move(screenshot), wait] {
        return find_and_answer(key, screenshot, wait);
      });
  result_ = task.get_future();
  thread_ = std::thread(std::move(task));
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> MessageBoxAnswerer::title() {
  if (thread_.joinable()) thread_.join();
  return result_.get();
}

void press_close_button(unsigned long window) {
  Display* display = open_display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = ::XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(::XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  ::XSendEvent(display, window, False, NoEventMask, &event);
  ::XCloseDisplay(display);
}

void destroy_window(unsigned long window) {
  Display* display = open_display();
  ::XDestroyWindow(display, window);
  ::XCloseDisplay(display);
}

std::string visible_windows_named(const std::string& title) {
  return run_output({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
}

}  // namespace orlamo::test

namespace orlamo::test {

std::string rgb_pixels(const std::filesystem::path& picture) {
  return run_output({"convert", picture.string(), "-depth", "8", "rgb:-"});
}

}  // namespace orlamo::test
