#include "platform/captured_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/errors.h"
#include "platform/saturating_time.h"

extern char** environ;

namespace orlamo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Moves the descriptor above 0..2, where the child's dup2 onto its standard
  // output and error would clobber it.
  void lift_above_standard_streams() {
    if (fd_ > 2) return;
    // The pipe can land on 0..2 when the launcher itself runs with those closed. The new number is
    // at least 3 and keeps close-on-exec; on failure fd_ stays owned and the destructor closes it.
    const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw OSError::from_errno(errno);
    ::close(fd_);
    fd_ = moved;
  }

 private:
  int fd_;
};

class SpawnSetup {
 public:
  SpawnSetup(int output_fd, const std::filesystem::path& working_dir) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, output_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // The child starts with default handling of the signals a launcher may
    // have blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // The program leads a process group of its own, which whatever it starts
    // joins: one signal to the group stops the whole tree.
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const noexcept { return &actions_; }
  const posix_spawnattr_t* attributes() const noexcept { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives -9.
int exit_code_of(int status) noexcept {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int wait_blocking(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// While a run lasts, this process adopts the orphans of the program's tree
// (a subreaper), so that the members of a killed group can be waited for
// rather than left running under init. The earlier setting returns after.
class OrphanAdoption {
 public:
  OrphanAdoption() noexcept {
    int already = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &already) == 0 && already == 0) {
      adopted_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }
  }
  ~OrphanAdoption() {
    if (adopted_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  OrphanAdoption(const OrphanAdoption&) = delete;
  OrphanAdoption& operator=(const OrphanAdoption&) = delete;

 private:
  bool adopted_ = false;
};

// True once `pid` has ended. The child is left unreaped, so that its id, the
// id of its group, cannot pass to another process before the group is killed.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    throw OSError::from_errno(errno);
  }
  return info.si_pid == pid;
}

// Kills the group that `leader` leads, reaps the leader (its exit code is
// returned) and then the rest of the group as it comes to this process,
// for a few seconds at most (a member stuck in the kernel is not waited out).
int end_tree(pid_t leader) noexcept {
  constexpr auto kReapBound = std::chrono::seconds(5);
  ::kill(-leader, SIGKILL);
  const int exit_code = wait_blocking(leader);
  const auto until = Clock::now() + kReapBound;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(-leader, &status, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    // ECHILD: nothing of the group is left among this process's children.
    if (reaped < 0 || Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_code;
}

// Appends what can be read now; false at the end of the stream.
bool read_available(int fd, std::string& output) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
      // Returns after one successful read, so that a child writing without pause cannot keep the
      // caller from checking its deadline.
      return true;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    throw OSError::from_errno(errno);
  }
}

// True when `fd` has data or its end within `wait_ms`.
bool wait_readable(int fd, int wait_ms) {
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, wait_ms);
  if (ready < 0 && errno != EINTR) throw OSError::from_errno(errno);
  // A closed write end also counts as ready, since poll reports a hang-up unasked; the read that
  // follows then returns 0.
  return ready > 0;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // With 3 s left this gives 50, with 20 ms 20, and with under 1 ms or a passed deadline 0, which
  // the caller takes as expired. The cap bounds the wait between two checks of the child and
  // keep_going.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 50));
}

// Reads the child's output until it ends, the deadline passes or `keep_going`
// says no. True when it ended.
bool collect_until_end(pid_t pid, int reader, Clock::time_point deadline,
                       const std::function<bool()>& keep_going, std::string& output,
                       bool& stopped) {
  bool stream_open = true;
  for (;;) {
    if (has_ended(pid)) {
      // A grandchild may hold the pipe open: take what is there and stop.
      while (stream_open && Clock::now() < deadline && wait_readable(reader, 0)) {
        stream_open = read_available(reader, output);
      }
      return true;
    }
    if (keep_going && !keep_going()) {
      stopped = true;
      return false;
    }
    const int step = milliseconds_until(deadline);
    if (step == 0) return false;
    if (!stream_open) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    } else if (wait_readable(reader, step)) {
      stream_open = read_available(reader, output);
    }
  }
}

}  // namespace

CapturedRunResult run_captured(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& working_dir,
                               std::chrono::milliseconds limit,
                               const std::function<bool()>& keep_going) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw OSError::from_errno(errno);
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  reader.lift_above_standard_streams();
  writer.lift_above_standard_streams();

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const OrphanAdoption adoption;
  pid_t pid = 0;
  int spawn_error = 0;
  {
    SpawnSetup setup(writer.get(), working_dir);
    spawn_error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ);
  }
  writer.reset();
  if (spawn_error != 0) throw OSError::from_errno(spawn_error, program.string());

  CapturedRunResult result;
  bool ended = false;
  bool stopped = false;
  try {
    ended = collect_until_end(pid, reader.get(), saturating_add(Clock::now(), limit), keep_going,
                              result.output, stopped);
  } catch (...) {
    end_tree(pid);
    throw;
  }
  // Also after a normal end: what the program left running in its group is
  // stopped with it.
  result.exit_code = end_tree(pid);
  result.stopped = !ended && stopped;
  result.timed_out = !ended && !stopped;
  return result;
}

}  // namespace orlamo::platform
