// A standard output whose reader has gone costs the lines written to it,
// never the run: the application starts, with default signal handling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

using ClosedStdoutTest = EndToEndTest;

TEST_F(ClosedStdoutTest, ApplicationStartsWhenNobodyReadsStandardOutput) {
  const struct {
    const char* name;
    std::vector<std::string> extra_args;
    bool log_folders_blocked;  // both fail, so "file logging unavailable" is printed
    const char* stderr_part;
  } cases[] = {
      {"console copy of the log",
       {"--log-console"},
       false,
       "[start] log entry lost on standard output"},
      {"file logging unavailable", {}, true, ""},
  };
  const fs::path user_logs = box_.local_app_data() / "OrlamoClient" / "logs";
  const fs::path app_logs = box_.app_dir() / "logs";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user_logs);
    fs::remove_all(app_logs);
    if (c.log_folders_blocked) {
      // A file where each logs folder should be.
      fs::create_directories(user_logs.parent_path());
      std::ofstream(user_logs) << "not a folder";
      std::ofstream(app_logs) << "not a folder";
    }
    box_.install_test_app();
    serve_metadata(exe_metadata());

    const StartRun run = box_.run(server_args(c.extra_args), {}, StdoutSink::kPipeWithoutReader);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.stderr_part), std::string::npos) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], "already_latest");
    ASSERT_TRUE(box_.app_report());
    const TestAppReport& app = *box_.app_report();
    EXPECT_TRUE(app.token_file_exists);
    EXPECT_EQ(app.ignored_signals, std::vector<int>{});
    EXPECT_EQ(app.blocked_signals, std::vector<int>{});
    if (!c.log_folders_blocked) {
      EXPECT_TRUE(box_.find_log("Launcher finished run_id="));
    }
    expect_clean_app_folder();
    server_.verify();
  }
}

}  // namespace
}  // namespace orlamo::test
