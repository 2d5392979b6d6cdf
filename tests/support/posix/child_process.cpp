#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace orlamo::test {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

int run_to_end(const std::vector<std::string>& argv, const platform::Environment& environment,
               const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
               const std::filesystem::path& working_dir) {
  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : environment.entries()) env_texts.push_back(name + "=" + value);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Other threads of the test may hold pipes open (a message box answerer);
  // the child must not keep their ends alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  std::vector<char*> args = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

void adopt_orphaned_descendants() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void reap_process(long pid, std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (done == pid || done < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), &status, 0);
}

void end_process(long pid) noexcept { ::kill(static_cast<pid_t>(pid), SIGTERM); }

}  // namespace orlamo::test
