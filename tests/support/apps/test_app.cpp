// Stand-in for the launched application; its contract is in support/test_app.h.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/apps/hex_text.h"

extern char** environ;

namespace {

// Set by the signal handler and polled by linger(); volatile sig_atomic_t is a type that a handler
// may write while the main flow reads it.
volatile sig_atomic_t g_stop = 0;

void on_term(int) { g_stop = 1; }

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The signals that arrived ignored or blocked, as the process found them.
struct InheritedSignals {
  nlohmann::json ignored = nlohmann::json::array();
  nlohmann::json blocked = nlohmann::json::array();
};

// Only queries: the null new action and null new set leave each disposition and the mask as they
// were. Numbers that sigaction() refuses are left out of the ignored list.
InheritedSignals inherited_signals() {
  InheritedSignals out;
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      out.ignored.push_back(signal_number);
    }
    if (sigismember(&mask, signal_number) == 1) out.blocked.push_back(signal_number);
  }
  return out;
}

// Takes the signals as an argument because main() has replaced the SIGTERM disposition by the time
// this runs. Without a report path nothing is written.
void write_report(int argc, char** argv, const InheritedSignals& signals) {
  const char* report_path = std::getenv("ORLAMO_TEST_APP_REPORT");
  if (report_path == nullptr || *report_path == '\0') return;
  nlohmann::json report;
  report["pid"] = static_cast<long>(::getpid());
  report["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) report["argv"].push_back(argv[i]);
  // Passing an error code keeps a vanished working directory from throwing; the path is then
  // empty.
  std::error_code error;
  report["cwd"] = std::filesystem::current_path(error).string();
  report["env"] = nlohmann::json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    // Splits at the first equals sign, so TRESKAPP_A=b=c is reported as name TRESKAPP_A with value
    // b=c.
    if (equals == std::string_view::npos || !text.starts_with("TRESKAPP_")) continue;
    report["env"][std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  std::string token_bytes;
  bool token_exists = false;
  // The stream lives only inside this block, so the token file is closed again before the open
  // descriptors are listed below. An empty file and a missing one both give empty hex text;
  // token_file_exists tells them apart.
  if (const char* token_file = std::getenv("TRESKAPP_START_TOKEN_FILE")) {
    std::ifstream in(token_file, std::ios::binary);
    token_exists = static_cast<bool>(in);
    if (in) token_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  report["token_file_exists"] = token_exists;
  report["open_fds"] = nlohmann::json::array();
  // The iterator holds a descriptor on this directory while it runs, so that number is listed too.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    report["open_fds"].push_back(std::stoi(entry.path().filename().string()));
  }
  report["token_file_hex"] = orlamo::test::to_hex(token_bytes);
  report["ignored_signals"] = signals.ignored;
  report["blocked_signals"] = signals.blocked;

  const std::string final_path = report_path;
  // Written under another name and renamed once the inner block has closed the stream, so a test
  // polling for the report never reads half of it.
  const std::string temp_path = final_path + ".part";
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    // The replace handler substitutes bytes that are not valid UTF-8, which an argument or
    // variable may hold; the default handler would throw.
    out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::rename(temp_path.c_str(), final_path.c_str());
}

// The window is created but not mapped; it stays invisible until the caller maps it.
Window make_window(Display* display, int x) {
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, 10, 200, 120, 1,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, "orlamo test app");
  return window;
}

// Returns on SIGTERM or when the time is over, noticing either within about 20 ms. Pending X
// events are read and dropped; a null display, as in sleep mode, means there are none to read.
void linger(Display* display) {
  const long linger_ms = std::strtol(env_or("ORLAMO_TEST_APP_LINGER_MS", "30000").c_str(), nullptr, 10);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_ms);
  while (g_stop == 0 && std::chrono::steady_clock::now() < until) {
    if (display != nullptr) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the SIGTERM handler is installed, or an inherited ignored SIGTERM would be
  // missing from the report.
  const InheritedSignals signals = inherited_signals();
  struct sigaction action {};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, nullptr);

  // Comes before the mode is looked at, so even a run that exits at once or fails to open the
  // display has reported.
  write_report(argc, argv, signals);

  const std::string mode = env_or("ORLAMO_TEST_APP_MODE", "exit");
  if (mode == "exit") return 0;
  // Skips the five characters of the prefix: "exit:7" ends with status 7.
  if (mode.starts_with("exit:")) return std::atoi(mode.c_str() + 5);
  if (mode == "sleep") {
    linger(nullptr);
    return 0;
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "test app: cannot open display\n");
    return 3;
  }
  if (mode == "window" || mode.starts_with("window:")) {
    // "window:500" skips seven characters and waits 500 ms before the window is even created;
    // plain "window" does not wait.
    const long delay_ms = mode == "window" ? 0 : std::strtol(mode.c_str() + 7, nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    XMapWindow(display, make_window(display, 10));
  } else if (mode == "hidden") {
    make_window(display, 10);
  } else if (mode == "transient") {
    const Window owner = make_window(display, 10);
    const Window dialog = make_window(display, 300);
    // Only the dialog is mapped; its owner exists but stays hidden.
    XSetTransientForHint(display, dialog, owner);
    XMapWindow(display, dialog);
  } else {
    std::fprintf(stderr, "test app: unknown mode %s\n", mode.c_str());
    XCloseDisplay(display);
    return 2;
  }
  // Waits until the server has handled the requests above, so the window state is settled before
  // lingering.
  XSync(display, False);
  linger(display);
  XCloseDisplay(display);
  return 0;
}
