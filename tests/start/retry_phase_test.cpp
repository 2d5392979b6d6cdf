// The built launcher with a missing executable: which error of which attempt
// reaches the final report and decides the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

constexpr const char* kRequiredFailed =
    "Не удалось установить обязательное обновление. Повторите запуск позже.";
// Expected when the final report says offline_detected 1; the text after this one goes with 0.
constexpr const char* kFatalOffline =
    "Файл приложения не найден после загрузки. Проверьте антивирус. Для повторной загрузки "
    "установите соединение с сетью";
constexpr const char* kFatalOther =
    "Файл приложения не найден после загрузки. Проверьте антивирус и запустите снова.";

// The reports of a run whose single retry raises no error but brings no executable either. A retry
// that fails adds an event of its own after the first.
const std::vector<std::string> kNormalRetryEvents{"start_target_missing_before_launch",
                                                  "start_target_still_missing_after_redownload",
                                                  "start_target_missing_final"};

// No test here installs an executable. They script the answers for each attempt and then read the
// outcome from the issue reports and the recorded state.
class RetryPhaseTest : public EndToEndTest {
 protected:
  // One 404 for each download path, enough for a single attempt that goes through all the
  // candidates.
  void answer_downloads_with_not_found() {
    for (const char* path : {kExePath, kFallbackPath1, kFallbackPath2}) {
      server_.expect("GET", path, ScriptedResponse::status_only(404));
    }
  }
  // One run with one redownload retry; the executable never appears.
  std::vector<JsonObject> run_with_one_retry(std::vector<std::string> extra_args = {}) {
    // Set up before the run, since the reports are sent while the launcher is still running.
    accept_issue_reports();
    const StartRun run =
        box_.run(server_args(std::move(extra_args)), {{"TRESKAPP_START_REDOWNLOAD_RETRIES", "1"}});
    EXPECT_EQ(run.exit_code, 2) << run.stderr_text;
    EXPECT_FALSE(box_.app_report());
    return issue_reports();
  }
  static std::vector<std::string> events_of(const std::vector<JsonObject>& reports) {
    std::vector<std::string> events;
    for (const JsonObject& report : reports) {
      events.push_back(report["event"]);
    }
    return events;
  }
  // Looks at the last report only, the one that sums up the run. The offline flag is compared as a
  // number, 0 or 1, and empty strings mean that no error was carried along.
  static void expect_final(const std::vector<JsonObject>& reports, const char* fatal_text, int offline,
                           const std::string& error_type, const std::string& error) {
    ASSERT_FALSE(reports.empty());
    const JsonObject& last = reports.back();
    EXPECT_EQ(last["message"], fatal_text);
    EXPECT_EQ(last["context"]["offline_detected"], offline);
    EXPECT_EQ(last["context"]["last_error_type"], error_type);
    EXPECT_EQ(last["context"]["last_error"], error);
  }
};

// The 500 fails the first step at the metadata; the retry gets the metadata but meets 404 at every
// download. The run still ends with 2, while the same error in the first step ends it with 6, as
// the last test shows.
TEST_F(RetryPhaseTest, RequiredUpdateErrorInARetryIsAFailedRetry) {
  server_.expect("GET", kMetadataPath, ScriptedResponse::status_only(500));
  serve_metadata(exe_metadata());
  answer_downloads_with_not_found();
  const std::vector<JsonObject> reports = run_with_one_retry();
  EXPECT_EQ(events_of(reports),
            (std::vector<std::string>{"start_target_missing_before_launch", "start_redownload_retry_failed",
                                      "start_target_still_missing_after_redownload",
                                      "start_target_missing_final"}));
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[1]["message"], kRequiredFailed);
  // The final report carries the retry's error, not the earlier HTTPError. A 404 is an answer from
  // the server, so it does not count as offline.
  expect_final(reports, kFatalOther, 0, "MandatoryUpdateError", kRequiredFailed);
  // The retry's failure is not recorded: the state keeps the first step's.
  EXPECT_EQ(box_.state()["last_result"], "update_failed_fallback_local");
  EXPECT_EQ(box_.state()["last_error_type"], "HTTPError");
}

// The first attempt finds its downloads reset, the retry finds maintenance and ends without an
// error. Such a retry must not wipe out the earlier error, which still makes the final text the
// offline one.
TEST_F(RetryPhaseTest, RetryThatEndsNormallyKeepsTheEarlierError) {
  serve_metadata(exe_metadata());
  reset_all_downloads();
  JsonObject maintenance = exe_metadata();
  maintenance["status"] = "maintenance";
  serve_metadata(maintenance);
  const std::vector<JsonObject> reports = run_with_one_retry();
  EXPECT_EQ(events_of(reports), kNormalRetryEvents);
  // The error text is taken from the state, so the test also proves that report and state agree.
  expect_final(reports, kFatalOffline, 1, "RuntimeError", box_.state()["last_error"]);
}

TEST_F(RetryPhaseTest, NoFailedAttemptLeavesTheErrorFieldsEmpty) {
  const std::vector<JsonObject> reports = run_with_one_retry({"--skip-update"});
  EXPECT_EQ(events_of(reports), kNormalRetryEvents);
  expect_final(reports, kFatalOther, 0, "", "");
  // With updates skipped no attempt is made, so not even a state file is written.
  EXPECT_FALSE(std::filesystem::exists(box_.state_path()));
}

// The blocking error has to win over two later stages: strict mode, switched on here, and the
// retries for a missing executable.
TEST_F(RetryPhaseTest, RequiredUpdateErrorOfTheFirstStepEndsWithSixBeforeStrictModeAndRetries) {
  serve_metadata(exe_metadata());
  answer_downloads_with_not_found();
  // Accepted although none is expected, so that an unwanted report would be recorded and fail the
  // last check.
  accept_issue_reports();
  const StartRun run = box_.run(server_args({"--strict-update"}));
  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "required_update_failed");
  EXPECT_FALSE(box_.find_log("Strict update mode blocked launch"));
  EXPECT_FALSE(box_.find_log("Target executable missing before launch"));
  EXPECT_TRUE(issue_reports().empty());
}

}  // namespace
}  // namespace orlamo::test
