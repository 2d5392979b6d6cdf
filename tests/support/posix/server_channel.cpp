// The scripted server as a child process, reached through its pipes.
#include "support/server_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "support/line_reader.h"
#include "support/test_server.h"

namespace orlamo::test {
namespace {

std::string script_path() {
  return std::string(ORLAMO_TEST_SOURCE_DIR) + "/tests/support/test_update_server.py";
}

}  // namespace

// Holds the server's pid and the test's ends of its two pipes, with -1 for what is not open or
// already stopped. `lines` captures `this`, so the object must stay at one address, which the
// unique_ptr in ServerChannel ensures.
struct ServerChannel::Parts {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
  LineReader lines{[this](int left_ms) { return receive(left_ms); }};

  std::string receive(int left_ms) {
    pollfd waiter{from_child, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, left_ms);
    // A timeout or an interrupted poll gives empty text; LineReader then checks its deadline and
    // asks again.
    if (ready <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::read(from_child, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return {};
    if (n <= 0) throw std::runtime_error("test update server closed its output");
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Input is closed first, then the server has 5 s to exit before SIGKILL. Resetting each field to
  // -1 makes a second call do nothing.
  void stop() noexcept {
    if (to_child >= 0) {
      // End of input is the stop command.
      ::close(to_child);
      to_child = -1;
    }
    if (pid > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      // Zero means the server is still running; its pid or an error ends the loop.
      while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
        ::usleep(10000);
      }
      pid = -1;
    }
    if (from_child >= 0) {
      ::close(from_child);
      from_child = -1;
    }
  }
};

ServerChannel::ServerChannel(const std::optional<TlsFiles>& tls) : parts_(std::make_unique<Parts>()) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec matters for stopping: a child that kept a copy of the write end would hold the
  // server's input open after to_child is closed.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string python = ORLAMO_TEST_PYTHON;
  const std::string script = script_path();
  // With -u Python does not buffer its output, so an answer reaches the pipe at once.
  std::vector<std::string> args = {python, "-u", script};
  if (tls) {
    args.insert(args.end(), {"--tls", tls->cert_file.string(), tls->key_file.string()});
  }
  // Built before fork(), so that the child has only dup2, execv and _exit left to call.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  parts_->pid = ::fork();
  if (parts_->pid < 0) throw std::runtime_error("fork failed");
  // dup2 makes copies without close-on-exec, so they survive execv. _exit(127) is reached only
  // when execv fails, and skips the exit handlers copied from the test process.
  if (parts_->pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::execv(python.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  parts_->to_child = in_pipe[1];
  parts_->from_child = out_pipe[0];
  // A server that died must not kill the test with SIGPIPE on the next command.
  ::signal(SIGPIPE, SIG_IGN);
}

ServerChannel::~ServerChannel() { parts_->stop(); }

void ServerChannel::write_line(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t done = 0;
  // write() may accept only part of the line, so the loop continues from the bytes already sent.
  while (done < line.size()) {
    const ssize_t n = ::write(parts_->to_child, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("test update server is gone");
    done += static_cast<std::size_t>(n);
  }
}

std::string ServerChannel::read_line() { return parts_->lines.next("test update server did not answer"); }

}  // namespace orlamo::test
