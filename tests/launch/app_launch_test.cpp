/*
 * Starts real child processes through launch_executable and checks what they receive, what is
 * logged, and when wait_for_app_ready gives up or succeeds. The fixture copies a test application
 * into a temporary app folder and steers it by environment variables, which must be set before
 * each start. The child writes its arguments, folder and environment to a report file, and the
 * tests compare that report and the captured log lines with exact expectations. Children belong to
 * the fixture and are stopped in TearDown, so a test may leave one running. Several tests measure
 * real time, so their delays and limits depend on each other.
 */
#include "launch/app_launch.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "records/files.h"
#include "launch/launch_token.h"
#include "platform/environment.h"
#include "platform/window_probe.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/xvfb_test_suite.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The test application installed as the launched executable of an app folder.
class AppLaunchTest : public test::XvfbTestSuite {
 protected:
  void SetUp() override {
    exe_ = app_dir_ / "Tresk.exe";
    fs::copy_file(test::test_app_path(), exe_);
    env_.set("ORLAMO_TEST_APP_REPORT", report_.string());
  }

  // The started child, kept by the fixture until it is stopped; null when the
  // start failed.
  platform::Process* launch(const std::string& mode, const std::vector<std::string>& args = {},
                            const LaunchOptions& options = {}) {
    // The child gets its mode from the environment it starts with, so this has to come before the
    // launch.
    env_.set("ORLAMO_TEST_APP_MODE", mode);
    auto proc = launch_executable(exe_, args, log_, options);
    if (!proc) return nullptr;
    // The vector owns the process objects on the heap, so pointers returned earlier stay valid
    // when it grows.
    children_.push_back(std::move(proc));
    return children_.back().get();
  }

  // Runs before the members are destroyed, so no child is left running when the temporary folders
  // go away.
  void TearDown() override {
    for (auto& child : children_) test::stop_and_wait(*child);
  }

  test::TempDir app_dir_;
  test::TempDir work_;
  fs::path exe_;
  // Built from work_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path report_ = work_ / "report.json";
  test::ScopedEnv env_;
  test::CapturingLogger log_;
  std::vector<std::unique_ptr<platform::Process>> children_;
};

TEST_F(AppLaunchTest, StartsInTheExeFolderWithArgumentsUnchanged) {
  // These are the texts that quoting tends to damage: spaces, inner quotes, backslashes before a
  // quote or at the end, and an empty argument. All six must arrive, and the log's
  // passthrough_count=6 leaves out the program path in argv[0].
  const std::vector<std::string> args = {"--opt", "with space", R"(say "hi")", R"(C:\trail\)",
                                         R"(both \" and\)", ""};
  auto proc = launch("exit", args, {.enforce_start_launch = false, .launch_token = {}, .launch_token_file = {}});
  ASSERT_NE(proc, nullptr);
  proc->wait();
  const auto report = test::wait_for_test_app_report(report_);
  std::vector<std::string> expected_argv = {exe_.string()};
  expected_argv.insert(expected_argv.end(), args.begin(), args.end());
  EXPECT_EQ(report.argv, expected_argv);
  EXPECT_EQ(fs::path(report.cwd), app_dir_.path());
  // Compares the whole log, so an additional line fails the test as well as a changed one.
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "Launching executable path=" + exe_.string() + " cwd=" + app_dir_.path().string() +
                    " passthrough_count=6 suffix=.exe",
                "Launched executable successfully: " + exe_.string() + " pid=" + std::to_string(proc->pid())}));
}

TEST_F(AppLaunchTest, GuardOnHandsOverTokenAndALiveTokenFile) {
  env_.set("LOCALAPPDATA", work_.path().string());
  const LaunchAuth auth = create_start_launch_auth(app_dir_.path(), log_);
  auto proc = launch("exit", {},
                     {.enforce_start_launch = true, .launch_token = auth.token, .launch_token_file = auth.auth_path});
  ASSERT_NE(proc, nullptr);
  proc->wait();
  const auto report = test::wait_for_test_app_report(report_);
  EXPECT_EQ(report.env.at("TRESKAPP_ENFORCE_START_LAUNCH"), "1");
  EXPECT_EQ(report.env.at("TRESKAPP_START_TOKEN"), auth.token);
  EXPECT_EQ(report.env.at("TRESKAPP_START_TOKEN_FILE"), auth.auth_path.string());
  // Existence and content are the child's own findings, so the file must still have been there
  // after the launch, not just when the token was created.
  ASSERT_TRUE(report.token_file_exists);
  // What the child read decrypts to the record, keys in their order.
  const fs::path copy = work_ / "as_read_by_child.json";
  // load_json_file takes a path, so the bytes the child reported are first stored in a file again.
  test::write_file(copy, report.token_file_content);
  const JsonObject record = load_json_file(copy);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "expires_at", "created_at_utc", "source"}));
  EXPECT_EQ(record["token"], auth.token);
}

TEST_F(AppLaunchTest, GuardVariablesFollowTheGuardState) {
  struct Case {
    const char* name;
    LaunchOptions options;
    std::map<std::string, std::string> expected;
  };
  const std::map<std::string, std::string> inherited = {
      {"TRESKAPP_ENFORCE_START_LAUNCH", "inherited"},
      {"TRESKAPP_START_TOKEN", "old-token"},
      {"TRESKAPP_START_TOKEN_FILE", "/old/file.json"},
      {"TRESKAPP_OTHER_SETTING", "kept"}};
  // With the guard off, both token variables vanish, the inherited ones included, although the
  // options carry a token and a file. With the guard on but half of the pair missing, neither half
  // is passed on and the inherited values stay. Unrelated variables are kept in each case.
  const std::vector<Case> cases = {
      {"guard off", {.enforce_start_launch = false, .launch_token = "t", .launch_token_file = "/f"},
       {{"TRESKAPP_ENFORCE_START_LAUNCH", "0"}, {"TRESKAPP_OTHER_SETTING", "kept"}}},
      {"guard on, no token", {.enforce_start_launch = true, .launch_token = "", .launch_token_file = "/f"},
       {{"TRESKAPP_ENFORCE_START_LAUNCH", "1"},
        {"TRESKAPP_START_TOKEN", "old-token"},
        {"TRESKAPP_START_TOKEN_FILE", "/old/file.json"},
        {"TRESKAPP_OTHER_SETTING", "kept"}}},
      {"guard on, no file", {.enforce_start_launch = true, .launch_token = "t", .launch_token_file = std::nullopt},
       {{"TRESKAPP_ENFORCE_START_LAUNCH", "1"},
        {"TRESKAPP_START_TOKEN", "old-token"},
        {"TRESKAPP_START_TOKEN_FILE", "/old/file.json"},
        {"TRESKAPP_OTHER_SETTING", "kept"}}},
  };
  for (const auto& [name, value] : inherited) env_.set(name, value);
  for (const auto& c : cases) {
    // The report path is the same for each case; a report left from the previous child could be
    // read as this one's.
    fs::remove(report_);
    auto proc = launch("exit", {}, c.options);
    ASSERT_NE(proc, nullptr) << c.name;
    proc->wait();
    EXPECT_EQ(test::wait_for_test_app_report(report_).env, c.expected) << c.name;
  }
}

TEST_F(AppLaunchTest, ProgramsThatCannotStartGiveNoneAndOneErrorLine) {
  fs::create_directory(app_dir_ / "Folder.exe");
  test::write_file(app_dir_ / "NotAProgram.exe", "MZ but not really\n");
  // With execute permission the start gets as far as the file's format and fails with error 8;
  // without it, the failure would be error 13, as for the folder.
  fs::permissions(app_dir_ / "NotAProgram.exe", fs::perms::owner_all);
  struct Case {
    fs::path exe;
    std::string error_text;
  };
  const std::vector<Case> cases = {
      {app_dir_ / "Missing.exe", "[Errno 2] No such file or directory"},
      {app_dir_ / "Folder.exe", "[Errno 13] Permission denied"},
      {app_dir_ / "NotAProgram.exe", "[Errno 8] Exec format error"},
      {work_ / "no-such-folder" / "Tresk.exe", "[Errno 2] No such file or directory"},
  };
  for (const auto& c : cases) {
    // A new logger per case, so that the searches below cannot find a line of an earlier case.
    test::CapturingLogger log;
    EXPECT_EQ(launch_executable(c.exe, {"x"}, log, {}), nullptr) << c.exe;
    const auto* line = log.find("Failed to launch executable ");
    ASSERT_NE(line, nullptr) << c.exe;
    EXPECT_EQ(line->level, LogLevel::kError);
    EXPECT_TRUE(line->trace.empty());
    EXPECT_TRUE(line->message.starts_with("Failed to launch executable " + c.exe.string() + ": " + c.error_text))
        << line->message;
    EXPECT_EQ(log.find("Launched executable successfully"), nullptr);
  }
}

TEST_F(AppLaunchTest, ChildThatEndsBeforeOrDuringTheWaitGivesFalse) {
  auto early = launch("exit:4");
  ASSERT_NE(early, nullptr);
  // Block until it has ended without collecting it, so the wait sees it ended.
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place, so the code under test can still collect it and
  // report returncode=4.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(early->pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(wait_for_app_ready(*early, 5, log_));
  ASSERT_NE(log_.find("Process exited before window wait started"), nullptr);
  EXPECT_EQ(log_.find("Process exited before")->message,
            "Process exited before window wait started: returncode=4");
  EXPECT_EQ(log_.find("Process exited before")->level, LogLevel::kWarning);

  // 400 ms lies well inside the 5 s limit, so this child is alive when the wait starts and ends
  // while it runs.
  env_.set("ORLAMO_TEST_APP_LINGER_MS", "400");
  auto later = launch("sleep");
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(wait_for_app_ready(*later, 5, log_));
  ASSERT_NE(log_.find("Process exited during window wait"), nullptr);
  EXPECT_EQ(log_.find("Process exited during")->message, "Process exited during window wait: returncode=0");
}

TEST_F(AppLaunchTest, ChildEndingInTheLastPauseIsSeenBeforeTheDeadline) {
  // The last pause of a 1 s wait starts at about 0.8 s. A child that ends
  // inside it must end the pause and be reported as ended, not as a time-out.
  env_.set("ORLAMO_TEST_APP_LINGER_MS", "870");
  // A linger of 870 ms falls between the start of the last pause and the deadline, leaving about
  // 130 ms for the child's own start-up. Changing the pause length or the limit means choosing
  // this number anew.
  auto proc = launch("sleep");
  ASSERT_NE(proc, nullptr);
  EXPECT_FALSE(wait_for_app_ready(*proc, 1, log_));
  EXPECT_NE(log_.find("Process exited during window wait"), nullptr);
  EXPECT_EQ(log_.find("Window wait timeout reached"), nullptr);
}

TEST_F(AppLaunchTest, VisibleWindowEndsTheWait) {
  auto proc = launch("window:300");
  ASSERT_NE(proc, nullptr);
  // The 10 s are only an upper limit; a detected window returns true at once instead of using them
  // up.
  EXPECT_TRUE(wait_for_app_ready(*proc, 10, log_));
  EXPECT_NE(log_.find("Detected main window for pid=" + std::to_string(proc->pid())), nullptr);
  EXPECT_EQ(proc->exit_code(), std::nullopt) << "the wait must not end the child";
}

TEST_F(AppLaunchTest, HiddenOwnedOrForeignWindowsRunTheWaitToItsDeadline) {
  // Another process's visible window must not count for ours.
  const fs::path other_report = work_ / "other.json";
  // A separate report file keeps this child's report from being taken for that of the children
  // started below.
  env_.set("ORLAMO_TEST_APP_REPORT", other_report.string());
  auto other = launch("window");
  ASSERT_NE(other, nullptr);
  test::wait_for_test_app_report(other_report);
  const auto shown_until = steady_clock::now() + std::chrono::seconds(5);
  while (!platform::has_visible_unowned_window(other->pid()) && steady_clock::now() < shown_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop also ends when its 5 s run out, so the state is asserted again. Without a foreign
  // window really on show, the waits below would prove nothing about ignoring it.
  ASSERT_TRUE(platform::has_visible_unowned_window(other->pid()));
  env_.set("ORLAMO_TEST_APP_REPORT", report_.string());

  for (const std::string mode : {"hidden", "transient"}) {
    test::CapturingLogger log;
    auto proc = launch(mode);
    ASSERT_NE(proc, nullptr);
    const auto started = steady_clock::now();
    EXPECT_FALSE(wait_for_app_ready(*proc, 1, log)) << mode;
    // The lower bound shows that the false result came from the deadline and not from an early
    // return.
    EXPECT_GE(steady_clock::now() - started, std::chrono::seconds(1)) << mode;
    EXPECT_EQ(log.messages().back(),
              "Window wait timeout reached (pid=" + std::to_string(proc->pid()) + ", timeout_sec=1)")
        << mode;
  }
}

TEST_F(AppLaunchTest, WaitIsTheWholeSecondsOfTheSettingAndAtLeastOne) {
  struct Case {
    std::optional<double> timeout_sec;
    int wait_sec;
  };
  // Fractions are cut off, not rounded, and the result is raised to at least 1: no value and 0
  // both give 1, 1.9 gives 1, and 2 stays 2.
  for (const Case c : {Case{std::nullopt, 1}, Case{0, 1}, Case{1.9, 1}, Case{2, 2}}) {
    test::CapturingLogger log;
    // The child has to outlive the wait, or the false result would come from its exit instead of
    // the time-out.
    auto proc = launch("sleep");
    ASSERT_NE(proc, nullptr);
    const auto started = steady_clock::now();
    EXPECT_FALSE(wait_for_app_ready(*proc, c.timeout_sec, log));
    const auto elapsed = steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::seconds(c.wait_sec));
    // The 600 ms of slack stay below the next candidates: for 1.9 the wait must end before 1.6 s,
    // so neither an uncut 1.9 s nor a rounded 2 s would pass.
    EXPECT_LT(elapsed, std::chrono::seconds(c.wait_sec) + std::chrono::milliseconds(600));
    EXPECT_NE(log.find("Window wait timeout reached (pid=" + std::to_string(proc->pid()) +
                       ", timeout_sec=" + std::to_string(c.wait_sec) + ")"),
              nullptr);
  }
}

}  // namespace
}  // namespace orlamo
