// Fixture tools as child processes of the test.
#include "support/host_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace orlamo::test {

// Runs the tool to its end and returns its standard output and error merged into one text; throws
// when it cannot be started or does not exit with 0.
std::string run_host_tool(const std::string& tool, const std::vector<HostArg>& args,
                          const std::filesystem::path& cwd) {
  std::vector<std::string> argv{tool};
  // This name selects a Python script run by the configured interpreter; other names go to
  // posix_spawnp, which searches PATH.
  if (tool == "make_zip") {
    argv = {ORLAMO_TEST_PYTHON, std::string(ORLAMO_TEST_SOURCE_DIR) + "/tests/support/make_zip.py"};
  }
  for (const HostArg& arg : args) argv.push_back(arg.text);
  // Collected only once argv is complete, because growing it could move the strings.
  std::vector<char*> pointers;
  for (std::string& text : argv) pointers.push_back(text.data());
  pointers.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With the parent's write end closed, read() reaches end of file once the tool's side is closed
  // too. Reading comes before waitpid because a tool blocked on a full pipe would never exit.
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(fds[0]);
  if (spawned != 0) throw std::runtime_error("cannot run " + tool);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, so exit code 1 shows as 256.
    throw std::runtime_error(tool + " failed (status " + std::to_string(status) + "): " + output);
  }
  return output;
}

}  // namespace orlamo::test
