/*
 * Starts Xvfb in a child process and learns its display number through a pipe, which also tells
 * when the server is ready. The destructor first puts DISPLAY back if it was exported, then stops
 * the child and reaps it.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orlamo::test {

XvfbDisplay::XvfbDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    // The write end stays open across exec, so Xvfb can be told its descriptor number.
    const std::string fd_text = std::to_string(fds[1]);
    // -displayfd makes Xvfb pick a free display and write its number when ready.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd waiter{fds[0], POLLIN, 0};
  // The 20 s limit applies to each wait for a byte. If exec fails, the child's exit closes the
  // write end and read returns 0, which ends the loop.
  while (::poll(&waiter, 1, 20000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  // The destructor does not run after a throwing constructor, so the child is ended here.
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (exported_) {
    if (had_previous_) {
      ::setenv("DISPLAY", previous_.c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void XvfbDisplay::export_to_environment() {
  // A second call must not save this object's own name as the previous value.
  if (!exported_) {
    const char* previous = std::getenv("DISPLAY");
    had_previous_ = previous != nullptr;
    if (previous) previous_ = previous;
    exported_ = true;
  }
  ::setenv("DISPLAY", name_.c_str(), 1);
}

}  // namespace orlamo::test
