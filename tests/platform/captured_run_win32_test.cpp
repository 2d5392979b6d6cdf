/*
 * Runs real child processes through run_captured and checks what comes back: merged output, exit
 * code, the time limit and the error when nothing can be started. cmd.exe supplies bulk output,
 * while the test app is steered by environment variables and writes a JSON report of its
 * arguments, folder and process id. That report lets the tests compare what the child received
 * with what was passed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/captured_run.h"
#include "platform/errors.h"
#include "platform/utf8_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// GetSystemDirectoryW returns the length without the terminating null, which is the count the
// wstring constructor needs. The full path keeps the search path out of the test.
fs::path system_program(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT size = ::GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, size)) / name;
}

TEST(CapturedRunWin32Test, OutputAndErrorArriveAsOneStreamWithTheExitCode) {
  test::TempDir dir;
  const fs::path cmd = system_program(L"cmd.exe");
  // More than the pipe holds, so a run that read only at the end would stall.
  const CapturedRunResult result =
      run_captured(cmd,
                   {path_to_utf8(cmd), "/c",
                    "echo out& echo err 1>&2& for /l %i in (1,1,3000) do @echo line %i& exit 3"},
                   dir.path(), milliseconds(60000));
  EXPECT_FALSE(result.timed_out);
  // The code comes from "exit 3" at the end of the command, so it also shows that cmd.exe ran to
  // its end.
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_NE(result.output.find("out"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("err"), std::string::npos) << result.output;
  // The last line of the loop is there only if the pipe was drained until the program finished.
  EXPECT_NE(result.output.find("line 3000"), std::string::npos);
}

TEST(CapturedRunWin32Test, ArgumentsAndFolderReachTheProgramExactly) {
  test::TempDir dir;
  const fs::path folder = dir.path() / path_from_utf8("Распаковка x");
  fs::create_directory(folder);
  test::ScopedEnv env;
  env.set("ORLAMO_TEST_APP_REPORT", path_to_utf8(dir / "report.json"));
  env.set("ORLAMO_TEST_APP_MODE", "exit:2");
  // The first element is the program itself, as in argv, so the report can be compared with the
  // whole list. Spaces, backslashes and Cyrillic letters test both quoting and encoding.
  const std::vector<std::string> args = {path_to_utf8(test::test_app_path()), "x", "-y",
                                         "-o" + path_to_utf8(folder), R"(C:\a b\архив.7z)"};
  const CapturedRunResult result =
      run_captured(test::test_app_path(), args, folder, milliseconds(20000));
  EXPECT_EQ(result.exit_code, 2);
  const auto report = test::wait_for_test_app_report(dir / "report.json");
  EXPECT_EQ(report.argv, args);
  // Compares the folders themselves, since one folder can be spelled in several ways.
  EXPECT_TRUE(fs::equivalent(path_from_utf8(report.cwd), folder)) << report.cwd;
}

TEST(CapturedRunWin32Test, TheLimitEndsTheProgram) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("ORLAMO_TEST_APP_REPORT", path_to_utf8(dir / "report.json"));
  env.set("ORLAMO_TEST_APP_MODE", "sleep");
  // The app would stay for 60 seconds, against a limit of 300 milliseconds.
  env.set("ORLAMO_TEST_APP_LINGER_MS", "60000");
  const auto before = std::chrono::steady_clock::now();
  const CapturedRunResult result = run_captured(
      test::test_app_path(), {path_to_utf8(test::test_app_path())}, dir.path(), milliseconds(300));
  EXPECT_TRUE(result.timed_out);
  // Far below the program's own minute: it was ended, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  const auto report = test::wait_for_test_app_report(dir / "report.json");
  // A null handle is accepted, because the id of an ended process may no longer be found.
  // SYNCHRONIZE is the only right that waiting needs.
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(report.pid));
  if (process != nullptr) {
    // A zero timeout only polls: the process must already have ended by the time run_captured
    // returned.
    EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ::CloseHandle(process);
  }
}

TEST(CapturedRunWin32Test, AProgramThatCannotStartIsAnOSError) {
  test::TempDir dir;
  const fs::path missing = dir / "7zr.exe";
  try {
    run_captured(missing, {path_to_utf8(missing)}, dir.path(), milliseconds(1000));
    ADD_FAILURE() << "started a missing program";
  } catch (const OSError& error) {
    EXPECT_EQ(error.winerror(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(error.message().find(path_to_utf8(missing)), std::string::npos) << error.message();
  }
}

}  // namespace
}  // namespace orlamo::platform
