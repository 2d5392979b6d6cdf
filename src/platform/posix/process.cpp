// Process creation with posix_spawn: no shell, no inherited descriptors, and
// an exec failure comes back as the spawn's own error (glibc reports it from
// the child before posix_spawn returns), so a failed start is never a child
// that exits 127. Windows' start-up record and CREATE_NO_WINDOW have no
// counterpart here: a POSIX program gets no console window to suppress.
#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/saturating_time.h"

namespace orlamo::platform {

namespace {

[[noreturn]] void fail(int errno_value, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error("cannot start process", path,
                                          std::error_code(errno_value, std::generic_category()));
}

void check(int rc) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn set-up");
}

// Owns a posix_spawn attribute object or file-action list for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    check(posix_spawnattr_init(&attr_));
    if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
      posix_spawnattr_destroy(&attr_);
      check(rc);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& working_dir,
                                        const Environment& environment) {
  if (arguments.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argument vector");
  // A bad working folder would fail inside the spawn with an errno that reads
  // as if the program were missing; name the folder instead.
  struct stat info {};
  const std::filesystem::path folder = working_dir.empty() ? std::filesystem::path(".") : working_dir;
  if (::stat(folder.c_str(), &info) != 0) fail(errno, working_dir);
  if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, working_dir);
  // A relative program path names a file from the launcher's folder, not from
  // the child's working folder (as process creation on Windows reads it).
  const std::filesystem::path program = std::filesystem::absolute(arguments.front());

  SpawnSetup setup;
  check(posix_spawn_file_actions_addchdir_np(&setup.actions_, folder.c_str()));
  check(posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3));
  // The child starts with default signal handling and nothing blocked, whatever
  // the launcher changed for itself.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(&setup.attr_, &all));
  check(posix_spawnattr_setsigmask(&setup.attr_, &none));
  check(posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_texts;
  env_texts.reserve(environment.entries().size());
  for (const auto& [name, value] : environment.entries()) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, program.c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data());
  if (rc != 0) fail(rc, arguments.front());
  return std::unique_ptr<Process>(new Process(static_cast<long>(pid)));
}

// The child is left running: the application outlives the launcher.
Process::~Process() = default;

namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

bool Process::poll() noexcept {
  if (exit_code_) return true;
  int status = 0;
  const pid_t rc = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (rc == 0) return false;
  if (rc < 0) {
    // Someone else collected the child; it has ended all the same.
    if (errno == ECHILD) exit_code_ = -1;
    return errno == ECHILD;
  }
  exit_code_ = decode_status(status);
  return true;
}

bool Process::wait_for_exit(std::chrono::milliseconds limit) noexcept {
  if (poll()) return true;
  // A process descriptor becomes readable when the child ends, so the wait
  // ends with it instead of at the limit. Kernels before 5.3 have none.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
  if (fd < 0) {
    std::this_thread::sleep_for(limit);
    return poll();
  }
  const auto deadline = saturating_add(std::chrono::steady_clock::now(), limit);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLIN, 0};
    const int rc = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (rc >= 0) break;
    if (errno != EINTR) {
      // The watch itself failed: the caller still gets its full pause.
      std::this_thread::sleep_until(deadline);
      break;
    }
  }
  ::close(fd);
  return poll();
}

int Process::wait() noexcept {
  while (!exit_code_) {
    int status = 0;
    const pid_t rc = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (rc == static_cast<pid_t>(pid_)) {
      exit_code_ = decode_status(status);
    } else if (rc < 0 && errno != EINTR) {
      exit_code_ = -1;
    }
  }
  return *exit_code_;
}

// POSIX processes have no input-idle state; the window test is the whole wait.
std::optional<long> Process::wait_for_input_idle(std::chrono::milliseconds) noexcept {
  return std::nullopt;
}

}  // namespace orlamo::platform
