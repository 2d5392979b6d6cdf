// Two launchers started together in one application folder (a double click)
// that both find the same update: both start the application, the release
// is installed once, and the previous executable stays the backup. strace
// holds each launcher at its backup link for a while, so that the second
// always reaches the replacement while the first is inside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

using TwoLaunchersTest = EndToEndTest;

TEST_F(TwoLaunchersTest, BothStartTheApplicationAndThePreviousExecutableStaysTheBackup) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace (Debian package strace)";
  const std::vector<std::string> held_at_link{kStrace, "-qq",
                                              "-o",    "/dev/null",
                                              "-e",    "trace=link,linkat",
                                              "-e",    "inject=link,linkat:delay_enter=1500000"};
  for (const std::string type : {"exe", "zip"}) {
    SCOPED_TRACE(type);
    fs::remove(box_.log_path());
    fs::remove(box_.app_dir() / "Tresk.prev.exe");
    install_older_app();
    const std::string previous = read_file(box_.target_exe());
    const fs::path file = release_of_kind(type);
    serve_metadata(required_metadata(type, file), 2);
    ScriptedResponse download;
    download.body_file = file;
    download.times = 2;
    server_.expect("GET", release_path_of_kind(type), download);

    const pid_t first = box_.start_named("first", server_args(), traced_env(), held_at_link);
    const pid_t second = box_.start_named("second", server_args(), traced_env(), held_at_link);
    std::optional<TestAppReport> first_app, second_app;
    const StartRun first_run = box_.finish_named("first", first, first_app);
    const StartRun second_run = box_.finish_named("second", second, second_app);
    LauncherSandbox::end_process_group(first);
    LauncherSandbox::end_process_group(second);

    EXPECT_EQ(first_run.exit_code, 0) << first_run.stderr_text;
    EXPECT_EQ(second_run.exit_code, 0) << second_run.stderr_text;
    EXPECT_TRUE(first_app) << "the first launcher did not start the application";
    EXPECT_TRUE(second_app) << "the second launcher did not start the application";
    EXPECT_TRUE(read_file(box_.target_exe()) == read_file(exe_release_.path));
    EXPECT_TRUE(read_file(box_.app_dir() / "Tresk.prev.exe") == previous)
        << "the backup is not the previous executable";
    const JsonObject state = box_.state();
    EXPECT_EQ(state["last_result"], "updated");
    EXPECT_EQ(state["current_version"], "2.0");
    EXPECT_EQ(box_.version_text(), "2.0\n");
    // One of them replaced the executable; the other waited and found it in place.
    std::vector<std::string> replacements;
    for (const std::string& message : box_.log_messages()) {
      for (const char* line :
           {"Executable replacement completed ", "Executable already in place",
            "Waiting for another replacement", "Failed to replace", "Rollback"}) {
        if (message.starts_with(line)) replacements.push_back(line);
      }
    }
    EXPECT_THAT(replacements, ::testing::UnorderedElementsAre("Executable replacement completed ",
                                                              "Waiting for another replacement",
                                                              "Executable already in place"));
    expect_clean_app_folder();
    server_.verify();
  }
}

}  // namespace
}  // namespace orlamo::test
