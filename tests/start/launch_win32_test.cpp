// The built start.exe starting the Win32 test application: the input-idle
// wait and the window test as the log shows them, the launch guard's
// variables (whatever their spelling) and the command line with spaces,
// quotes and non-ASCII letters, from an application folder with such a name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "start/end_to_end.h"
#include "text/text.h"

namespace orlamo::test {
namespace {

// Only the local executable: no server, no token unless asked for.
std::vector<std::string> local_start(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"--skip-update", "--no-ui"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(LaunchWin32, WindowWaitSeesOnlyAVisibleUnownedWindow) {
  struct Case {
    std::string mode;   // ORLAMO_TEST_APP_MODE
    int input_idle;     // what WaitForInputIdle answers
    bool detected;
    int linger_ms;      // outlives the launcher's wait of 1 s (and 1 s idle)
  };
  const std::vector<Case> cases{
      {"window", 0, true, 1500},
      {"window:500", 0, true, 2000},  // idle at once, shown during the polling
      {"hidden", 0, false, 2500},
      {"transient", 0, false, 2500},  // its only visible window has an owner
      {"sleep", 258, false, 3500},    // never reads its messages
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LauncherSandbox box;  // a fresh log for each case
    box.install_test_app();
    const StartRun run =
        box.run(local_start({"--disable-launch-guard", "--wait-app-ready-sec", "1"}),
                {{"ORLAMO_TEST_APP_MODE", c.mode}, {"ORLAMO_TEST_APP_LINGER_MS", std::to_string(c.linger_ms)}});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_TRUE(box.app_report());
    const std::string pid = std::to_string(box.app_report()->pid);
    const std::string exe = box.target_exe().string();
    EXPECT_EQ(box.find_log("Launching executable "),
              "Launching executable path=" + exe + " cwd=" + box.app_dir().string() +
                  " passthrough_count=0 suffix=.exe");
    EXPECT_EQ(box.find_log("Launched executable successfully: "),
              "Launched executable successfully: " + exe + " pid=" + pid);
    EXPECT_EQ(box.find_log("WaitForInputIdle returned: "),
              "WaitForInputIdle returned: " + std::to_string(c.input_idle));
    if (c.detected) {
      EXPECT_EQ(box.find_log("Detected main window for pid="), "Detected main window for pid=" + pid);
      EXPECT_FALSE(box.find_log("Window wait timeout reached"));
    } else {
      EXPECT_EQ(box.find_log("Window wait timeout reached"),
                "Window wait timeout reached (pid=" + pid + ", timeout_sec=1)");
      EXPECT_FALSE(box.find_log("Detected main window"));
    }
    EXPECT_TRUE(box.find_log("Launcher finished run_id="));
  }
}

TEST(LaunchWin32, ApplicationThatEndsIsNoticedAndTheRunStillSucceeds) {
  LauncherSandbox box;
  box.install_test_app();
  const StartRun run = box.run(local_start({"--disable-launch-guard"}), {{"ORLAMO_TEST_APP_MODE", "exit:7"}});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // Ended before the wait began, or while the input-idle wait ran.
  const auto before = box.find_log("Process exited before window wait started: ");
  const auto during = box.find_log("Process exited during window wait: ");
  ASSERT_TRUE(before || during);
  EXPECT_EQ(before ? *before : *during,
            std::string(before ? "Process exited before window wait started: "
                               : "Process exited during window wait: ") +
                "returncode=7");
  EXPECT_FALSE(box.find_log("Detected main window"));
}

// The child reads its variables without regard to case; which spelling a
// replaced variable keeps does not matter to it.
std::map<std::string, std::string> by_upper_case_name(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : env) out[to_upper_ascii(name)] = value;
  return out;
}

TEST(LaunchWin32, GuardVariablesAreSetOrRemovedWhateverTheirSpelling) {
  LauncherSandbox box;
  box.install_test_app();
  // Stale values in other spellings name the same variables on Windows. (The
  // guard's own setting is read the same way: "treskapp_enforce_start_launch"
  // would switch the guard off.)
  const std::map<std::string, std::string> stale{{"treskapp_start_token", "stale"},
                                                 {"Treskapp_Start_Token_File", "stale"}};

  StartRun run = box.run(local_start(), stale);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(box.app_report());
  std::map<std::string, std::string> env = by_upper_case_name(box.app_report()->env);
  ASSERT_EQ(env.size(), box.app_report()->env.size()) << "one entry per variable";
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env.at("TRESKAPP_ENFORCE_START_LAUNCH"), "1");
  const std::string token = env.at("TRESKAPP_START_TOKEN");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  const std::string token_file = env.at("TRESKAPP_START_TOKEN_FILE");
  EXPECT_TRUE(token_file.starts_with(
      (box.local_app_data() / "OrlamoClient" / "runtime" / "start_launch_").string()))
      << token_file;
  EXPECT_TRUE(box.app_report()->token_file_exists);
  EXPECT_TRUE(box.app_report()->token_file_content.starts_with("ORLE1"));
  EXPECT_FALSE(std::filesystem::exists(platform::path_from_utf8(token_file))) << "deleted after the wait";

  run = box.run(local_start({"--disable-launch-guard"}), stale);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(box.app_report());
  env = by_upper_case_name(box.app_report()->env);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"TRESKAPP_ENFORCE_START_LAUNCH", "0"}}));
}

TEST(LaunchWin32, ArgumentsAndFoldersWithSpacesAndNonAsciiLettersArriveExactly) {
  LauncherSandbox box("Программы Треск 2");
  box.install_test_app();
  const std::vector<std::string> passed{"два слова", "", "quote\"inside", "trailing\\",
                                        "C:\\Program Files\\", "tab\there", "ünïcödé"};
  std::vector<std::string> args = local_start({"--disable-launch-guard"});
  args.insert(args.end(), passed.begin(), passed.end());
  const StartRun run = box.run(args);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_TRUE(box.app_report());
  std::vector<std::string> expected{platform::path_to_utf8(box.target_exe())};
  expected.insert(expected.end(), passed.begin(), passed.end());
  EXPECT_EQ(box.app_report()->argv, expected);
  EXPECT_EQ(box.app_report()->cwd, platform::path_to_utf8(box.app_dir()));
  const auto started = box.find_log("Launcher started ");
  ASSERT_TRUE(started);
  EXPECT_NE(started->find(" app_dir=" + platform::path_to_utf8(box.app_dir()) + " "), std::string::npos)
      << *started;
  EXPECT_NE(started->find(" passthrough_count=" + std::to_string(passed.size())), std::string::npos);
  EXPECT_EQ(box.find_log("Resolved paths "),
            "Resolved paths target_exe=" + platform::path_to_utf8(box.target_exe()) +
                " state=" + platform::path_to_utf8(box.state_path()) +
                " version=" + platform::path_to_utf8(box.version_path()));
}

}  // namespace
}  // namespace orlamo::test
