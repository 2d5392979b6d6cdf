/*
 * Starts programs with posix_spawn, each as the leader of its own process group, and waits for,
 * signals or kills them by pid. The pids of started children are kept in one set behind a mutex,
 * which lets the cleanup tell them from descendants that this process adopted. Adoption works only
 * if adopt_orphaned_descendants() has run before a descendant loses its parent. The code relies on
 * Linux, through /proc and the subreaper setting.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace orlamo::test {
namespace {

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null ends the list for posix_spawn, also when there are no texts.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The children that start_child() started, each leading a group of its own.
std::mutex& started_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold started_mutex() for as long as the returned reference is in use.
std::set<pid_t>& started() {
  static std::set<pid_t> pids;
  return pids;
}

// The parent and process group of `pid` from /proc, when it still exists.
bool parent_and_group(pid_t pid, pid_t& parent, pid_t& group) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // A program's name may itself hold spaces and parentheses, so the fields are counted from the
  // last ')'. In "42 (a) b) S 7 42" the state is S, the parent 7 and the group 42.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  return std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &group) == 3;
}

// Children of this process that lead a process group it did not start:
// descendants it adopted (a subreaper) that live in groups of their own,
// such as the 7-Zip program of a killed launcher.
std::vector<pid_t> adopted_group_leaders() {
  std::vector<pid_t> leaders;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    pid_t parent = 0;
    pid_t group = 0;
    // A process may vanish between the listing and this read, and is then skipped. Members that do
    // not lead their group are left out because a signal to the group reaches them.
    if (!parent_and_group(pid, parent, group) || parent != ::getpid() || group != pid) continue;
    const std::lock_guard lock(started_mutex());
    if (started().count(pid) == 0) leaders.push_back(pid);
  }
  return leaders;
}

}  // namespace

long start_child(const std::vector<std::string>& argv, const platform::Environment& environment,
                 const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
                 const std::filesystem::path& working_dir) {
  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : environment.entries()) env_texts.push_back(name + "=" + value);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_write_end = -1;
  if (stdout_file.empty()) {
    int ends[2];
    // The parent closes the read end at once, so a write by the child meets a broken pipe.
    // O_CLOEXEC keeps the ends out of other programs started meanwhile, and the copy made on
    // descriptor 1 does not inherit that flag.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    ::close(ends[0]);
    pipe_write_end = ends[1];
    posix_spawn_file_actions_adddup2(&actions, pipe_write_end, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Other threads of the test may hold pipes open (a message box answerer);
  // the child must not keep their ends alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // File actions run in the order they were added. Descriptor 1 is therefore copied before
  // everything from 3 up is closed, and relative output paths are opened in this process's folder,
  // before the change of folder.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // Default signal handling whatever this test process ignores (the test
  // server ignores SIGPIPE for itself), in a process group of its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // An empty mask keeps the child from inheriting signals that the calling thread has blocked.
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 means a new group whose number is the child's own pid. end_child_group() depends on
  // this when it signals -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path. It returns its error number
  // instead of setting errno, hence the use of `rc` below.
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_write_end >= 0) ::close(pipe_write_end);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  const std::lock_guard lock(started_mutex());
  started().insert(pid);
  return pid;
}

// Returns the exit status, or the negative signal number for a killed child, such as -15 after
// SIGTERM. The wait reaps the child, so call it once for each pid.
int wait_child(long pid) {
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

void end_child_group(long pid) noexcept {
  // A negative pid addresses the whole group. The loop then reaps each member that is a child of
  // this process, adopted ones included, until none is left.
  kill(static_cast<pid_t>(-pid), SIGKILL);
  int status = 0;
  while (waitpid(static_cast<pid_t>(-pid), &status, 0) > 0) {
  }
  {
    // The lock must be released before adopted_group_leaders() runs, because that function takes
    // the same mutex, which is not recursive.
    const std::lock_guard lock(started_mutex());
    started().erase(static_cast<pid_t>(pid));
  }
  try {
    // The sweep takes in every adopted group of this process, whichever launcher it came from.
    for (const pid_t leader : adopted_group_leaders()) {
      kill(-leader, SIGKILL);
      while (waitpid(-leader, &status, 0) > 0) {
      }
    }
  } catch (...) {
  }
}

void adopt_orphaned_descendants() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void reap_process(long pid, std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    // A negative result means there is no such child to wait for, for instance because it was
    // already reaped, so there is nothing left to do.
    if (done == pid || done < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After the timeout the process is killed, and the blocking wait that follows removes its
  // zombie.
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), &status, 0);
}

namespace {

bool runs(long pid) {
  // Signal 0 only checks that the process exists. Any error but ESRCH, such as a lack of
  // permission, still means that it does.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno != ESRCH;
  // A zombie still takes signals; its state follows the name in parentheses.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  // A line such as "7 (sh) Z 1" counts as ended. If nothing could be read, the process counts as
  // running, and the next poll decides.
  return close == std::string::npos || line.compare(close, 4, ") Z ") != 0;
}

}  // namespace

bool ended_within(long pid, std::chrono::milliseconds timeout) noexcept {
  try {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The state is checked before the deadline, so even a zero timeout gets one look. Nothing is
    // reaped here, so the pid need not be a child and a later wait still works.
    while (runs(pid)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Signals this one process, not its group, and returns without waiting.
void end_process(long pid) noexcept { ::kill(static_cast<pid_t>(pid), SIGTERM); }

}  // namespace orlamo::test
