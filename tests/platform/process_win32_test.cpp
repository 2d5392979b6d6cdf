#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "platform/process.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::TempDir;

Environment app_environment(const fs::path& report, const std::string& mode) {
  Environment env = test::test_app_environment(report, mode);
  // Sleeping children must outlive the short checks made on them, so they linger for 20 seconds.
  env.set("ORLAMO_TEST_APP_LINGER_MS", "20000");
  return env;
}

std::string app() { return path_to_utf8(test::test_app_path()); }

TEST(ProcessWin32Test, ChildGetsArgumentsFolderAndEnvironmentExactly) {
  TempDir dir;
  const fs::path folder = dir.path() / path_from_utf8("Папка с пробелом");
  fs::create_directory(folder);
  const fs::path report = dir / "report.json";
  Environment env = app_environment(report, "exit");
  env.set("TRESKAPP_PROCESS_TEST", "значение with spaces");
  env.remove("TRESKAPP_ENFORCE_START_LAUNCH");
  // An argument with spaces and a final backslash is the hard case: once quoted, the backslash
  // would escape the closing quote unless it is doubled.
  const std::vector<std::string> args = {
      app(), "a b", R"(q"x)", R"(tail\)", R"(C:\dir with space\)", "", "-", "Привет мир", "é\tü"};
  auto proc = Process::start(args, folder, env);
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->wait(), 0);

  const auto got = test::wait_for_test_app_report(report);
  EXPECT_EQ(got.pid, proc->pid());
  // The program is named by its full path, all else exactly as given.
  std::vector<std::string> expected = args;
  expected.front() = path_to_utf8(fs::absolute(test::test_app_path()));
  EXPECT_EQ(got.argv, expected);
  // Compares the folders themselves, so another spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(path_from_utf8(got.cwd), folder)) << got.cwd;
  const std::map<std::string, std::string> expected_env = {
      {"TRESKAPP_PROCESS_TEST", "значение with spaces"}};
  EXPECT_EQ(got.env, expected_env);
}

TEST(ProcessWin32Test, ChildInheritsNoHandles) {
  TempDir dir;
  // An inheritable write end: while any process holds it, the pipe stays open.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(::CreatePipe(&reader, &writer, &inheritable, 0));
  auto proc = Process::start({app()}, dir.path(), app_environment(dir / "r.json", "sleep"));
  // The parent gives up its own write end only once the child runs; from then on an open pipe can
  // only mean that the child holds a copy.
  test::wait_for_test_app_report(dir / "r.json");
  ::CloseHandle(writer);
  DWORD available = 0;
  const BOOL open = ::PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr);
  // Read right after the peek, because the cleanup calls below may overwrite the last error.
  const DWORD error = ::GetLastError();
  test::stop_and_wait(*proc);
  ::CloseHandle(reader);
  EXPECT_FALSE(open) << "the child holds the pipe's write end";
  // Peeking at a pipe whose last write end is closed fails with this code.
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(ProcessWin32Test, PollWaitAndExitCodes) {
  TempDir dir;
  auto coded = Process::start({app()}, dir.path(), app_environment(dir / "a.json", "exit:7"));
  EXPECT_TRUE(coded->wait_for_exit(milliseconds(20000)));
  EXPECT_EQ(coded->exit_code(), 7);
  // The end was already seen by wait_for_exit; poll and wait must still agree with it and give the
  // same code, 7.
  EXPECT_TRUE(coded->poll());
  EXPECT_EQ(coded->wait(), 7);

  auto sleeper = Process::start({app()}, dir.path(), app_environment(dir / "b.json", "sleep"));
  EXPECT_FALSE(sleeper->poll());
  EXPECT_FALSE(sleeper->wait_for_exit(milliseconds(50)));
  // Windows itself answers 259 when asked for the exit code of a running process; that must not
  // come through as a real code.
  EXPECT_EQ(sleeper->exit_code(), std::nullopt);
  const HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(sleeper->pid()));
  ASSERT_NE(handle, nullptr);
  // A status with the high bit set, as a crash gives, reads as negative.
  ::TerminateProcess(handle, 0xC0000005u);
  ::CloseHandle(handle);
  EXPECT_TRUE(sleeper->wait_for_exit(milliseconds(20000)));
  // As a 32-bit signed number, 0xC0000005 is -1073741819.
  EXPECT_EQ(sleeper->exit_code(), static_cast<int>(0xC0000005u));
}

TEST(ProcessWin32Test, DestroyingTheObjectLeavesTheChildRunning) {
  TempDir dir;
  long pid = 0;
  {
    auto proc = Process::start({app()}, dir.path(), app_environment(dir / "r.json", "sleep"));
    pid = proc->pid();
  }
  test::wait_for_test_app_report(dir / "r.json");
  // Only the process id is left now. SYNCHRONIZE is needed for the waits and PROCESS_TERMINATE to
  // end the child.
  const HANDLE handle =
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(handle, nullptr);
  // A zero wait that times out means the process handle is not signalled, so the child is still
  // running.
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "child ended";
  ::TerminateProcess(handle, 1);
  ::WaitForSingleObject(handle, INFINITE);
  ::CloseHandle(handle);
}

TEST(ProcessWin32Test, InputIdleWaitGivesTheSystemsAnswer) {
  TempDir dir;
  // A window whose thread pumps messages becomes idle; a process that never
  // reads its queue does not within the limit.
  auto windowed = Process::start({app()}, dir.path(), app_environment(dir / "w.json", "window"));
  EXPECT_EQ(windowed->wait_for_input_idle(milliseconds(5000)), 0L);
  test::stop_and_wait(*windowed);

  auto deaf = Process::start({app()}, dir.path(), app_environment(dir / "s.json", "sleep"));
  // Waiting for the report first keeps startup time out of the 300 ms limit.
  test::wait_for_test_app_report(dir / "s.json");
  // 258 is WAIT_TIMEOUT, passed on as it is.
  EXPECT_EQ(deaf->wait_for_input_idle(milliseconds(300)), 258L);
  test::stop_and_wait(*deaf);
}

TEST(ProcessWin32Test, ProgramsThatCannotStartFailWithTheirCode) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  test::write_file(dir / "plain.exe", "not a program\n");
  struct Case {
    fs::path program;
    fs::path working_dir;
    fs::path expected_path;
  };
  const std::vector<Case> cases = {
      {dir / "missing.exe", dir.path(), dir / "missing.exe"},
      {dir / "нет такой.exe", dir.path(), dir / "нет такой.exe"},
      {dir / "folder", dir.path(), dir / "folder"},
      {dir / "plain.exe", dir.path(), dir / "plain.exe"},
      {test::test_app_path(), dir / "no-such-folder", dir / "no-such-folder"},
      {test::test_app_path(), dir / "plain.exe", dir / "plain.exe"},
  };
  for (const auto& c : cases) {
    try {
      auto proc = Process::start({path_to_utf8(c.program)}, c.working_dir, Environment::current());
      proc->wait();
      ADD_FAILURE() << "started: " << c.program;
    } catch (const fs::filesystem_error& error) {
      EXPECT_NE(error.code().value(), 0) << c.program;
      EXPECT_EQ(error.path1(), c.expected_path) << error.what();
    }
  }
  try {
    Process::start({path_to_utf8(dir / "missing.exe")}, dir.path(), Environment::current());
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND);
  }
}

}  // namespace
}  // namespace orlamo::platform
