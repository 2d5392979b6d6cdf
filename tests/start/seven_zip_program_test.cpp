// The 7-Zip program as the built launcher runs it, in an application folder
// whose name holds Cyrillic letters and a space: found in each of its places,
// relied on only for its extraction, and stopped together with whatever it
// started.
#include "start/seven_zip_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

TEST_F(SevenZipProgramTest, TheRealProgramRunsFromEachOfItsPlaces) {
  const fs::path configured = box_.app_dir() / path_from_utf8("программы 7-Zip") / "7zr.exe";
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"beside the launcher", box_.app_dir() / "7zr.exe", {}},
      {"in tools", box_.app_dir() / "tools" / "7zr.exe", {}},
      {"--7z-path", configured, {"--7z-path", path_to_utf8(configured)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.program.parent_path());
    fs::copy_file(ORLAMO_TEST_SEVEN_ZIP, c.program);
    std::error_code ignored;
    fs::remove(box_.target_exe(), ignored);
    fs::remove(box_.log_path(), ignored);
    serve_release(false);

    const StartRun run = box_.run(server_args(c.args), without_search_path());

    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], "updated");
    EXPECT_TRUE(box_.find_log("Extracting release archive type=7z archive=" +
                              path_to_utf8(box_.app_dir() / "Tresk.update.")));
    EXPECT_TRUE(box_.app_report()) << "the unpacked executable did not start";
    expect_clean_app_folder();
    fs::remove(c.program);
  }
}

// The log file is UTF-8 throughout: an error naming a path with Cyrillic
// letters holds the path's own bytes.
TEST_F(SevenZipProgramTest, AProgramThatCannotStartIsNamedInUtf8InTheLog) {
  const fs::path not_a_program = box_.app_dir() / path_from_utf8("не программа") / "7zr.exe";
  write_file(not_a_program, "not a program");
  install_older_app();
  serve_release(true);

  const StartRun run =
      box_.run(server_args({"--7z-path", path_to_utf8(not_a_program)}), without_search_path());

  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  const std::string log = read_file(box_.log_path());
  const std::string named = ": '" + path_to_utf8(not_a_program) + "'";
  const std::size_t at = log.find(named);
  ASSERT_NE(at, std::string::npos) << log;
  // The OSError line of the trace: "OSError: [<code>] <text>: '<path>'".
  const std::size_t line = log.rfind('\n', at) + 1;
  EXPECT_EQ(log.compare(line, 10, "OSError: ["), 0) << log.substr(line, at - line + named.size());
  EXPECT_NE(read_file(box_.target_exe()).find("older build"), std::string::npos);
  expect_clean_app_folder();
}

// Of the program only "x" is relied on: one that refuses to list still updates.
TEST_F(SevenZipProgramTest, AProgramWithoutAListingStillUpdates) {
  box_.install_seven_zip();
  const fs::path stand_in = install_stand_in();
  fs::remove(box_.target_exe());
  serve_release(false);
  std::map<std::string, std::string> env = stand_in_env();
  env["ORLAMO_TEST_7Z_LISTING"] = "refuse";

  const StartRun run =
      box_.run(server_args({"--7z-path", path_to_utf8(stand_in), "--log-level", "DEBUG"}), env);

  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "updated");
  EXPECT_TRUE(box_.find_log("7z listing not used (rc=7)"));
  EXPECT_TRUE(box_.app_report());
  expect_clean_app_folder();
}

// A program that leaves a writer running is stopped with it at the folder
// limit (32 MiB, the least there is): once the launcher has ended, the
// writer is gone, writes nothing more and does not bring the unpack folder
// back.
TEST_F(SevenZipProgramTest, WhatTheProgramStartedIsStoppedWithIt) {
  const WriterRun prepared = prepare_writer_run("32");

  const StartRun run = box_.run(server_args(prepared.args), prepared.env);

  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  const std::optional<long> writer = writer_pid();
  ASSERT_TRUE(writer) << "the writer never started";
  EXPECT_TRUE(ended_within(*writer, std::chrono::seconds(5))) << "the writer still runs";
  const auto written = fs::file_size(beat_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fs::file_size(beat_), written) << "the writer went on writing";
  expect_clean_app_folder();
  if (!ended_within(*writer, std::chrono::milliseconds(0))) end_process(*writer);
}

}  // namespace
}  // namespace orlamo::test
