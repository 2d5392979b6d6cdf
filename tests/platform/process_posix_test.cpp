/*
 * Starts the test application as a real child and compares what it reports about itself with what
 * the parent passed in. The usual path is to build an environment that names a report file and a
 * mode, start the child in a temporary folder, then read the report or collect the exit status.
 * Failed starts must surface in the parent as filesystem errors that carry the errno and the path
 * at fault.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_app.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(ProcessTest, ChildGetsArgumentsFolderAndEnvironmentExactly) {
  TempDir dir;
  const fs::path report = dir / "report.json";
  Environment env = test::test_app_environment(report, "exit");
  env.set("TRESKAPP_PROCESS_TEST", "value with spaces");
  env.remove("TRESKAPP_ENFORCE_START_LAUNCH");
  // An embedded quote, a trailing backslash and an empty string are what a command line joined
  // into one string and split again would damage.
  const std::vector<std::string> args = {test::test_app_path().string(), "a b", R"(q"x)", R"(tail\)",
                                         "", "-"};
  auto proc = Process::start(args, dir.path(), env);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->wait(), 0);

  const auto got = test::wait_for_test_app_report(report);
  EXPECT_EQ(got.pid, proc->pid());
  EXPECT_EQ(got.argv, args);
  // The temporary folder may be reached through symbolic links, while the child reports the
  // resolved folder, hence the canonical form.
  EXPECT_EQ(fs::path(got.cwd), fs::canonical(dir.path()));
  const std::map<std::string, std::string> expected_env = {{"TRESKAPP_PROCESS_TEST", "value with spaces"}};
  EXPECT_EQ(got.env, expected_env);
}

TEST(ProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
  TempDir dir;
  // Deliberately inheritable (no close-on-exec), and far above the numbers the
  // child opens itself.
  const int opened = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  // F_DUPFD picks the lowest free number from 100 up, so the exact value is known only from the
  // result.
  const int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  const fs::path report = dir / "report.json";
  auto proc = Process::start({test::test_app_path().string()}, dir.path(),
                             test::test_app_environment(report, "exit"));
  proc->wait();
  ::close(leaked);
  const auto fds = test::wait_for_test_app_report(report).open_fds;
  // 0, 1, 2 and the descriptor of the child's own /proc/self/fd listing.
  EXPECT_EQ(fds.size(), 4u);
  EXPECT_EQ(std::find(fds.begin(), fds.end(), leaked), fds.end());
  for (int fd : {0, 1, 2}) EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end()) << fd;
}

TEST(ProcessTest, PollDoesNotBlockAndExitCodesArriveOnce) {
  TempDir dir;
  auto coded = Process::start({test::test_app_path().string()}, dir.path(),
                              test::test_app_environment(dir / "a.json", "exit:7"));
  EXPECT_EQ(coded->wait(), 7);
  // The kernel hands out a child's status once, so after wait() the later answers must come from
  // what the object kept.
  EXPECT_TRUE(coded->poll());
  EXPECT_EQ(coded->exit_code(), 7);

  auto sleeper = Process::start({test::test_app_path().string()}, dir.path(),
                                test::test_app_environment(dir / "b.json", "sleep"));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleeper->poll());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(sleeper->exit_code(), std::nullopt);
  ::kill(static_cast<pid_t>(sleeper->pid()), SIGKILL);
  // An end by signal reads as the negated signal number: SIGKILL is 9, so the code is -9, apart
  // from normal exit codes.
  EXPECT_EQ(sleeper->wait(), -SIGKILL);
  EXPECT_EQ(sleeper->exit_code(), -SIGKILL);
}

TEST(ProcessTest, DestroyingTheObjectLeavesTheChildRunning) {
  TempDir dir;
  long pid = 0;
  {
    auto proc = Process::start({test::test_app_path().string()}, dir.path(),
                               test::test_app_environment(dir / "r.json", "sleep"));
    pid = proc->pid();
  }
  test::wait_for_test_app_report(dir / "r.json");
  int status = 0;
  // With WNOHANG, 0 means the child exists and has not ended. Had the destructor collected it, the
  // call would give -1 instead.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), 0) << "child already ended";
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), pid);
  // The child is expected to handle SIGTERM and exit normally; death by the signal itself would
  // fail here.
  EXPECT_TRUE(WIFEXITED(status));
}

TEST(ProcessTest, ProgramsThatCannotStartFailWithTheirErrno) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  test::write_file(dir / "plain.txt", "not a program\n");
  test::write_file(dir / "script_without_interpreter", "echo should never run > ran.txt\n");
  // With execute permission the start gets past the access check that stops plain.txt (EACCES) and
  // fails on the file format instead (ENOEXEC).
  fs::permissions(dir / "script_without_interpreter", fs::perms::owner_all);
  struct Case {
    fs::path program;
    fs::path working_dir;
    int expected_errno;
    fs::path expected_path;
  };
  // A missing program and a missing working folder both give ENOENT, so only the reported path
  // tells the two apart.
  const std::vector<Case> cases = {
      {dir / "missing.exe", dir.path(), ENOENT, dir / "missing.exe"},
      {dir / "folder", dir.path(), EACCES, dir / "folder"},
      {dir / "plain.txt", dir.path(), EACCES, dir / "plain.txt"},
      {dir / "script_without_interpreter", dir.path(), ENOEXEC, dir / "script_without_interpreter"},
      {test::test_app_path(), dir / "no-such-folder", ENOENT, dir / "no-such-folder"},
  };
  for (const auto& c : cases) {
    try {
      auto proc = Process::start({c.program.string()}, c.working_dir, Environment::current());
      proc->wait();
      ADD_FAILURE() << "started: " << c.program;
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code().value(), c.expected_errno) << c.program << ": " << error.what();
      EXPECT_EQ(error.path1(), c.expected_path);
    }
  }
  // No shell ever ran the text file as a script.
  EXPECT_FALSE(fs::exists(dir / "ran.txt"));
}

}  // namespace
}  // namespace orlamo::platform
