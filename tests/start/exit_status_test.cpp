// The built launcher against the scripted server: every exit status from a
// real run, with its records, log lines and issue reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "text/text.h"
#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// Each test prepares the sandbox folder and scripts the server's answers, runs the built launcher
// to its end, and then reads what the run left: exit status, state and version records, log,
// application report and the requests the server saw. Scripting has to come before the run,
// because the launcher makes its requests during it. An application report shows that the
// executable was really started, so the failure paths check that there is none. The two texts here
// are compared whole with the message of the last issue report sent when the executable is still
// missing.
constexpr const char* kFatalOffline =
    "Файл приложения не найден после загрузки. Проверьте антивирус. Для повторной загрузки "
    "установите соединение с сетью";
constexpr const char* kFatalOther =
    "Файл приложения не найден после загрузки. Проверьте антивирус и запустите снова.";

using ExitStatusTest = EndToEndTest;

// `text` as a regular expression that matches exactly it (Windows paths hold
// backslashes).
std::string regex_literal(const std::string& text) {
  // The character class matches one metacharacter at a time, and $& in the replacement puts it
  // back behind a backslash: a.b(1) becomes a\.b\(1\).
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST_F(ExitStatusTest, InstallsStartsAndThenFindsTheReleaseCurrent) {
  // Two metadata answers for the two runs, but the file is served once: the second run has to
  // recognise the installed executable by itself.
  serve_metadata(exe_metadata(), 2);
  serve_file(kExePath, exe_release_.path);
  const StartRun first = box_.run(server_args({"--app-flag", "two words"}));
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;

  JsonObject state = box_.state();
  // The key list is compared whole, so a leftover last_error or last_error_type after a success
  // would fail here.
  EXPECT_EQ(json_keys(state), kOutcomeKeys);
  EXPECT_EQ(state["current_version"], "2.0");
  EXPECT_EQ(state["current_sha256"], exe_release_.sha256);
  EXPECT_EQ(state["last_result"], "updated");
  EXPECT_EQ(box_.version_text(), "2.0\n");
  EXPECT_EQ(file_sha256(box_.target_exe()), exe_release_.sha256);

  ASSERT_TRUE(box_.app_report());
  const TestAppReport& app = *box_.app_report();
  // The launcher keeps its own options to itself and hands on the rest, with "two words" still a
  // single argument.
  EXPECT_EQ(app.argv, (std::vector<std::string>{box_.target_exe().string(), "--app-flag", "two words"}));
  EXPECT_EQ(app.env.at("TRESKAPP_ENFORCE_START_LAUNCH"), "1");
  EXPECT_TRUE(app.token_file_exists);
  expect_clean_app_folder();

  const auto started = box_.find_log("Launcher started ");
  ASSERT_TRUE(started);
  // regex_match has to cover the entire message, so a field added to, dropped from or reordered in
  // this log line fails the test. The folder paths are escaped first because they contain dots and
  // other special characters.
  EXPECT_TRUE(std::regex_match(
      *started,
      std::regex("Launcher started run_id=\\d{8}T\\d{6}Z-\\d+ app_dir=" + regex_literal(box_.app_dir().string()) +
                 " app_exe=Tresk.exe require_https=0 require_signature=0 allow_cross_host=0 "
                 "timeout_sec=12 max_download_bytes=\\d+ log_level=INFO log_console=0 enable_logs=1 "
                 "show_ui=0 wait_app_ready_sec=15 redownload_retries=\\d+ strict_update=0 "
                 "launch_guard=1 log_path=" +
                 regex_literal(box_.log_path().string()) + " argv_count=9 passthrough_count=2")))
      << *started;
  EXPECT_TRUE(box_.find_log("Launcher finished run_id="));

  const StartRun second = box_.run(server_args());
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text;
  state = box_.state();
  EXPECT_EQ(json_keys(state), kOutcomeKeys);
  EXPECT_EQ(state["last_result"], "already_latest");
  EXPECT_TRUE(box_.app_report());
  // Still one request after both runs: the first downloaded the release, the second only read the
  // metadata.
  EXPECT_EQ(server_.requests_for(kExePath).size(), 1u);
}

TEST_F(ExitStatusTest, LargestTimeOutStillUpdates) {
  // The largest accepted time-out means waiting practically for ever, not a
  // conversion that wraps into a time-out that has already passed.
  serve_metadata(exe_metadata());
  serve_file(kExePath, exe_release_.path);
  const StartRun run = box_.run(server_args({"--timeout-sec", "9223372036854775807"}));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "updated");
  EXPECT_EQ(file_sha256(box_.target_exe()), exe_release_.sha256);
  // The log shows the value exactly as given, 2^63 - 1, so it was neither clamped nor wrapped on
  // its way to the request.
  EXPECT_TRUE(box_.find_log("HTTP GET metadata started url=" + server_.url(kMetadataPath) +
                            " timeout_sec=9223372036854775807"));
  expect_clean_app_folder();
}

TEST_F(ExitStatusTest, SkipUpdateStartsTheLocalExecutableWithoutTheServer) {
  box_.install_test_app();
  const StartRun run = box_.run(server_args({"--skip-update", "--disable-launch-guard"}));
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  // No answer is scripted, and none is needed: skipping the update means no request at all, and so
  // no check whose result would create a state file.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(box_.state_path()));
  ASSERT_TRUE(box_.app_report());
  // With the guard disabled the variable is still set, to "0", while the token variable is absent
  // and the runtime folder is not even created.
  EXPECT_EQ(box_.app_report()->env.at("TRESKAPP_ENFORCE_START_LAUNCH"), "0");
  EXPECT_EQ(box_.app_report()->env.count("TRESKAPP_START_TOKEN"), 0u);
  EXPECT_FALSE(fs::exists(box_.local_app_data() / "OrlamoClient" / "runtime"));
}

TEST_F(ExitStatusTest, UnreachableServerFallsBackToTheInstalledExecutable) {
  box_.install_test_app();
  const StartRun run = box_.run({"--server-base-url", kUnreachableBase, "--allow-http", "--no-ui"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const JsonObject state = box_.state();
  // A failed check records the error keys but no current_version or current_sha256, since nothing
  // was installed.
  EXPECT_EQ(json_keys(state), kFailureKeys);
  EXPECT_EQ(state["last_result"], "update_failed_fallback_local");
  EXPECT_EQ(state["last_error_type"], "URLError");
  EXPECT_TRUE(box_.find_log("State updated (update_failed_fallback_local): " + box_.state_path().string()));
  EXPECT_TRUE(box_.app_report());
  expect_clean_app_folder();

  // The failure's trace names each source file as it lies in the source
  // tree, never by the build machine's folders.
  const std::vector<LogFileEntry> entries = box_.log_entries();
  const auto failed = std::find_if(entries.begin(), entries.end(), [](const LogFileEntry& entry) {
    return entry.message.starts_with("Update step failed, will use local Tresk.exe if available: ");
  });
  ASSERT_NE(failed, entries.end());
  // The group takes everything up to the first colon, so an absolute path would be captured with
  // its leading slash and then fail the match against src/ below.
  const std::regex raised_at("  raised at ([^:]+):\\d+ in ");
  int raise_lines = 0;
  for (std::sregex_iterator at(failed->trace.begin(), failed->trace.end(), raised_at), end; at != end; ++at) {
    ++raise_lines;
    EXPECT_TRUE(std::regex_match((*at)[1].str(), std::regex("src/[a-z0-9_/]+\\.(cpp|h)"))) << (*at)[1];
  }
  // Without this count, a trace with no "raised at" line would skip the loop and pass unnoticed.
  EXPECT_GT(raise_lines, 0) << failed->trace;
  EXPECT_EQ(read_file(box_.log_path()).find(ORLAMO_TEST_SOURCE_DIR), std::string::npos);
}

JsonObject issue_report(const char* event, const std::string& message, JsonObject context) {
  JsonObject body = JsonObject::object();
  body["event"] = event;
  body["message"] = message;
  body["source"] = "start.py";
  body["context"] = std::move(context);
  return body;
}

class MissingExecutableTest : public EndToEndTest {
 protected:
  // Runs with `retries` redownload retries and checks the outcome of a
  // missing executable: status 2, the recorded first failure, the reports.
  void run_and_expect_reports(int retries, bool offline, const std::string& error_type) {
    accept_issue_reports();
    const StartRun run =
        box_.run(server_args(), {{"TRESKAPP_START_REDOWNLOAD_RETRIES", std::to_string(retries)}});
    EXPECT_EQ(run.exit_code, 2) << run.stderr_text;
    EXPECT_FALSE(box_.app_report());

    const JsonObject state = box_.state();
    EXPECT_EQ(json_keys(state), kFailureKeys);
    EXPECT_EQ(state["last_result"], "update_failed_fallback_local");
    EXPECT_EQ(state["last_error_type"], error_type);
    // The recorded text is reused in the expected reports, so a retry has to fail with the same
    // message as the one in the state.
    const std::string last_error = state["last_error"].get<std::string>();

    const std::string target = box_.target_exe().string();
    std::vector<JsonObject> expected{issue_report(
        "start_target_missing_before_launch", "Target executable is missing before launch; retrying update",
        {{"target_exe", target}, {"redownload_retries", retries}})};
    for (int retry = 1; retry <= retries; ++retry) {
      expected.push_back(issue_report("start_redownload_retry_failed", last_error,
                                      {{"target_exe", target}, {"retry", retry}}));
      expected.push_back(issue_report("start_target_still_missing_after_redownload",
                                      "Target executable still missing after redownload retry",
                                      {{"target_exe", target}, {"retry", retry}}));
    }
    expected.push_back(issue_report("start_target_missing_final", offline ? kFatalOffline : kFatalOther,
                                    {{"target_exe", target},
                                     {"offline_detected", offline ? 1 : 0},
                                     {"last_error_type", error_type},
                                     {"last_error", utf8_prefix(last_error, 500)}}));
    const std::vector<JsonObject> reports = issue_reports();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].dump(), expected[i].dump()) << "report " << i;
    }
    EXPECT_TRUE(box_.find_log("Target executable not found after retries: " + target));
    expect_clean_app_folder();
  }
};

TEST_F(MissingExecutableTest, UnreachableDownloadsGiveTheOfflineText) {
  // One metadata answer for the first attempt and one for the single retry. The metadata arrives
  // both times; only the downloads fail, and that still counts as offline.
  serve_metadata(exe_metadata(), 2);
  reset_all_downloads();
  run_and_expect_reports(1, true, "RuntimeError");
}

TEST_F(MissingExecutableTest, OtherFailuresGiveTheSecondText) {
  // A reason phrase of 600 characters: the state keeps the whole error text,
  // the final report its first 500 characters.
  std::string reason;
  // 60 times 10 characters gives 600. With the 16 characters of "HTTP Error 500: " the recorded
  // error has 616, so the cut to 500 in the final report really takes effect.
  for (int i = 0; i < 60; ++i) {
    reason += "Overloaded";
  }
  server_.expect("GET", kMetadataPath, ScriptedResponse::status_only(500, reason));
  // The server did answer, if only with an error, so this failure is not treated as offline.
  run_and_expect_reports(0, false, "HTTPError");
  EXPECT_EQ(box_.state()["last_error"], "HTTP Error 500: " + reason);
}

TEST_F(ExitStatusTest, ExecutableThatIsNotAProgramEndsWithThree) {
  write_file(box_.target_exe(), "this is not a program\n");
  // The execute permission is granted so that the start fails on the file's content, not on a
  // missing permission.
  fs::permissions(box_.target_exe(), fs::perms::owner_all);
  const StartRun run = box_.run(server_args({"--skip-update"}));
  EXPECT_EQ(run.exit_code, 3) << run.stderr_text;
  EXPECT_FALSE(fs::exists(box_.state_path()));
  // The launch guard is on here, so a token file left behind by the failed start would show up in
  // the runtime folder.
  expect_clean_app_folder();
  EXPECT_FALSE(box_.find_log("Launcher finished"));
}

TEST_F(ExitStatusTest, StrictModeEndsWithFourWhenTheCheckFails) {
  // Strict mode has to give the same status whether or not there is an executable to fall back to.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "missing");
    fs::remove(box_.target_exe());
    if (installed) {
      box_.install_test_app();
    }
    const StartRun run =
        box_.run({"--server-base-url", kUnreachableBase, "--allow-http", "--no-ui", "--strict-update"});
    EXPECT_EQ(run.exit_code, 4) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], "update_failed_fallback_local");
    EXPECT_TRUE(box_.find_log("Strict update mode blocked launch: "));
    // In the missing case too, the strict check ends the run before the search for the executable,
    // which would otherwise lead to status 2.
    EXPECT_FALSE(box_.find_log("Target executable missing before launch"));
    EXPECT_FALSE(box_.app_report());
  }
}

TEST_F(ExitStatusTest, LaunchGuardWithoutRuntimeFolderEndsWithFive) {
  box_.install_test_app();
  fs::create_directories(box_.local_app_data() / "OrlamoClient");
  // A plain file occupies the folder's path, so the folder for the token file cannot be created.
  // The application must then not be started without its token.
  write_file(box_.local_app_data() / "OrlamoClient" / "runtime", "a file where the folder belongs");
  const StartRun run = box_.run(server_args({"--skip-update"}));
  EXPECT_EQ(run.exit_code, 5) << run.stderr_text;
  EXPECT_TRUE(box_.find_log("Failed to create launch auth token: "));
  EXPECT_FALSE(box_.app_report());
}

TEST_F(ExitStatusTest, RequiredUpdateThatCannotBeInstalledEndsWithSix) {
  box_.install_test_app();
  // Taken before the run, to show afterwards that the rejected download did not touch the
  // installed executable.
  const std::string old_sha = file_sha256(box_.target_exe());
  JsonObject metadata = exe_metadata();
  metadata["release"]["required_update"] = true;
  metadata["release"]["sha256"] = std::string(64, 'e');  // the download will not match
  serve_metadata(metadata);
  serve_file(kExePath, exe_release_.path);
  const StartRun run = box_.run(server_args());
  // Unlike an unreachable server, where the launcher never learns that an update is required, this
  // run has read the metadata and may not fall back to the installed executable.
  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  const JsonObject state = box_.state();
  EXPECT_EQ(json_keys(state), kFailureKeys);
  EXPECT_EQ(state["last_result"], "required_update_failed");
  EXPECT_EQ(state["last_error"], "Не удалось установить обязательное обновление. Повторите запуск позже.");
  EXPECT_EQ(state["last_error_type"], "MandatoryUpdateError");
  EXPECT_TRUE(box_.find_log("Mandatory update blocked local launch: "));
  EXPECT_EQ(file_sha256(box_.target_exe()), old_sha);
  EXPECT_FALSE(box_.app_report());
  // The executable is present throughout, so none of the missing-executable reports applies.
  EXPECT_TRUE(issue_reports().empty());
  expect_clean_app_folder();
}

TEST_F(ExitStatusTest, StateFileThatCannotBeWrittenEndsWithOne) {
  box_.install_test_app();
  // A folder takes the place of the state file named in the environment, so the record of the
  // failed check cannot be written there.
  fs::create_directories(box_.app_dir() / "blocked_state");
  const StartRun run = box_.run({"--server-base-url", kUnreachableBase, "--allow-http", "--no-ui"},
                                {{"TRESKAPP_START_STATE_FILE", "blocked_state"}});
  EXPECT_EQ(run.exit_code, 1);
  // Only the presence of an error text is checked, not its wording.
  EXPECT_NE(run.stderr_text, "");
  EXPECT_FALSE(box_.app_report());
}

}  // namespace
}  // namespace orlamo::test
