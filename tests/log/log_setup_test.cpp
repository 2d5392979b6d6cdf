/*
 * Checks logging from set-up to the bytes on disk: which folder setup_logger picks, which entries
 * pass the level, how lines look in the file and on the console, and how RotatingFileOutput shifts
 * old copies. The set-up tests touch process-wide state, the LOCALAPPDATA variable and the outputs
 * left by the last setup_logger call, so a scoped object and the fixture's TearDown undo both.
 * Each of them fixes LOCALAPPDATA before calling setup_logger, because the folder choice depends
 * on it. The rotation tests drive the output class directly, with a limit of 60 and hand-made
 * records.
 */
#include "log/log_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "platform/errors.h"
#include "log/rotating_file_output.h"
#include "platform/this_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets or unsets LOCALAPPDATA for one test and puts the old value back.
class ScopedLocalAppData {
 public:
  // The old value is read in the initializer list, before apply() overwrites it. A variable that
  // was unset is kept as nullopt, so the destructor unsets it again instead of leaving an empty
  // string.
  explicit ScopedLocalAppData(std::optional<std::string> value)
      : saved_(platform::get_env("LOCALAPPDATA")) {
    apply(value);
  }
  ~ScopedLocalAppData() { apply(saved_); }

 private:
  static void apply(const std::optional<std::string>& value) { test::set_process_env("LOCALAPPDATA", value); }
  std::optional<std::string> saved_;
};

// Drops the file outputs of app_logger() when a test ends.
class LogSetupTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone and before dir_ is destroyed, so the log file is
  // let go while its folder still exists.
  void TearDown() override { setup_logger(dir_.path(), "", false, false); }
  TempDir dir_;
};

// The message is spliced in as a regular expression, so its special characters keep their meaning:
// the dot in "ratio=0.50" matches any character. Date and time are matched by shape only, while
// the process id must be the current one.
std::string line_pattern(std::string_view level, std::string_view message) {
  std::string pattern = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| )";
  pattern += level;
  pattern += R"( \| pid=)";
  pattern += std::to_string(platform::current_process_id());
  pattern += R"( \| )";
  pattern += message;
  return pattern;
}

TEST_F(LogSetupTest, DisabledDropsEverythingAndTouchesNothing) {
  ScopedLocalAppData local((dir_ / "local").string());
  const LoggerSetup setup = setup_logger(dir_ / "app", "DEBUG", true, false);
  testing::internal::CaptureStdout();
  setup.logger.write(LogLevel::kCritical, nullptr, "dropped", {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(setup.log_path, std::nullopt);
  // One above the critical level of 50, so even the critical entry written above is dropped,
  // although DEBUG and console output were asked for.
  EXPECT_EQ(setup.logger.threshold(), 51);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(LogSetupTest, WritesCrlfLinesWithTraceToThePerUserFolder) {
  ScopedLocalAppData local((dir_ / "local").string());
  // The level must be trimmed and matched without regard to case, or the debug line expected below
  // would be missing.
  const LoggerSetup setup = setup_logger(dir_ / "app", " debug ", false, true);
  const fs::path expected = dir_ / "local" / "OrlamoClient" / "logs" / "start.log";
  ASSERT_EQ(setup.log_path, expected);
  EXPECT_TRUE(fs::exists(expected));  // opened before the first entry
  EXPECT_FALSE(fs::exists(dir_ / "app" / "logs"));

  setup.logger.debug("value=%s ratio=%.2f name=%r %%", 7, 0.5, "Жук");
  setup.logger.error_with_trace(RuntimeError("boom"), "failed");
  const std::string content = read_file(expected);
  const std::string debug_line = line_pattern("DEBUG", "value=7 ratio=0.50 name='Жук' %");
  const std::string error_line = line_pattern("ERROR", "failed");
  EXPECT_TRUE(
      std::regex_search(content, std::regex("^" + debug_line + "\r\n" + error_line + "\r\n")));
  EXPECT_TRUE(content.ends_with("RuntimeError: boom\r\n"));
  for (std::size_t at = content.find('\n'); at != std::string::npos; at = content.find('\n', at + 1)) {
    EXPECT_EQ(content[at - 1], '\r') << "bare line feed at " << at;
  }
}

TEST_F(LogSetupTest, FallsBackToTheApplicationFolder) {
  // A regular file with this name stops the logs folder from being created below it. It serves the
  // last of the three cases: variable unset, variable empty, folder unusable.
  write_file(dir_ / "blocked" / "OrlamoClient", "a file where the folder should be");
  for (const std::optional<std::string>& local :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>((dir_ / "blocked").string())}) {
    ScopedLocalAppData scoped(local);
    testing::internal::CaptureStdout();
    const LoggerSetup setup = setup_logger(dir_ / "app", "INFO", false, true);
    // A fallback that works is silent; the next test shows the line printed when both folders
    // fail.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(setup.log_path, dir_ / "app" / "logs" / "start.log");
  }
}

TEST_F(LogSetupTest, BothFoldersFailingPrintsOneLineAndConsoleStillWorks) {
  write_file(dir_ / "blocked" / "OrlamoClient", "x");
  write_file(dir_ / "app" / "logs", "x");
  ScopedLocalAppData local((dir_ / "blocked").string());
  testing::internal::CaptureStdout();
  const LoggerSetup setup = setup_logger(dir_ / "app", "INFO", true, true);
  setup.logger.info("still here");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(setup.log_path, std::nullopt);
  // Without a line feed in the output, npos + 1 wraps to 0 and first_line is empty, so the check
  // below fails instead of reading a partial line.
  const std::string first_line = out.substr(0, out.find('\n') + 1);
  EXPECT_TRUE(first_line.starts_with("[start] file logging unavailable: OSError: [Errno "))
      << first_line;
  // The later failure, of the application folder, is the one reported.
  EXPECT_NE(first_line.find((dir_ / "app" / "logs").string()), std::string::npos) << first_line;
  // Matching the whole remainder proves that exactly one console line follows, ended by a bare
  // line feed where the file uses CRLF.
  EXPECT_TRUE(std::regex_match(out.substr(first_line.size()),
                               std::regex(line_pattern("INFO", "still here") + "\n")))
      << out;
}

TEST_F(LogSetupTest, SetupAgainReplacesOutputs) {
  ScopedLocalAppData local(std::nullopt);
  setup_logger(dir_ / "app", "INFO", false, true);
  const LoggerSetup setup = setup_logger(dir_ / "app", "INFO", false, true);
  setup.logger.info("once");
  setup.logger.debug("below the threshold");
  const std::string content = read_file(*setup.log_path);
  // Had the first set-up's output stayed attached, the entry would be written twice; equal first
  // and last positions rule out a second copy.
  EXPECT_EQ(content.find("once"), content.rfind("once"));
  EXPECT_EQ(content.find("below"), std::string::npos);
}

// Surrounding blanks and letter case do not matter. A blank or unknown name gives 20, the same as
// info, while "notset" gives 30 like a warning, not 0.
TEST(LogLevels, NamesMapToThresholds) {
  const struct {
    const char* name;
    int threshold;
  } cases[] = {{" debug ", 10}, {"info", 20},    {"Warning", 30}, {"warn", 30},
               {"ERROR", 40},   {"fatal", 50},   {"critical", 50}, {"notset", 30},
               {"verbose", 20}, {"", 20},        {"\t", 20}};
  for (const auto& c : cases) EXPECT_EQ(log_threshold_for(c.name), c.threshold) << c.name;
}

TEST_F(LogSetupTest, OversizedLogIsRotatedBeforeTheFirstEntry) {
  ScopedLocalAppData local(std::nullopt);
  const fs::path log = dir_ / "app" / "logs" / "start.log";
  // The old file is exactly as long as the default limit, so one more entry would exceed it and
  // has to rotate first.
  const std::string old_content(RotatingFileOutput::kDefaultMaxBytes, 'o');
  write_file(log, old_content);
  const LoggerSetup setup = setup_logger(dir_ / "app", "INFO", false, true);
  EXPECT_EQ(fs::file_size(log), old_content.size());  // opening alone rotates nothing
  setup.logger.info("first of the run");
  EXPECT_EQ(read_file(dir_ / "app" / "logs" / "start.log.1"), old_content);
  EXPECT_TRUE(std::regex_match(read_file(log),
                               std::regex(line_pattern("INFO", "first of the run") + "\r\n")));
}

LogRecord record_with(std::string message) {
  LogRecord record;
  record.time = std::chrono::system_clock::now();
  record.message = std::move(message);
  return record;
}

TEST(RotatingFileOutput, KeepsThreeOldFilesAndDropsTheOldest) {
  TempDir dir;
  const fs::path log = dir / "start.log";
  // Each entry is about 50 characters: every entry after the first rotates.
  RotatingFileOutput output(log, 60);
  // Entry 2 would bring the file from about 50 to about 100, over 60, so entry 1 moves to
  // start.log.1. Each later entry shifts the copies one place, and the fourth rotation, for entry
  // 5, pushes entry 1 out past start.log.3.
  for (int i = 1; i <= 5; ++i) output.write(record_with("entry " + std::to_string(i)));
  const auto holds = [](const fs::path& path, const std::string& text) {
    return read_file(path).find(text) != std::string::npos;
  };
  EXPECT_TRUE(holds(log, "entry 5"));
  EXPECT_TRUE(holds(dir / "start.log.1", "entry 4"));
  EXPECT_TRUE(holds(dir / "start.log.2", "entry 3"));
  EXPECT_TRUE(holds(dir / "start.log.3", "entry 2"));
  EXPECT_FALSE(fs::exists(dir / "start.log.4"));
  for (const char* name : {"start.log", "start.log.1", "start.log.2", "start.log.3"}) {
    EXPECT_FALSE(holds(dir / name, "entry 1")) << name;
  }
}

TEST(RotatingFileOutput, FailedRotationLosesOneEntryAndRecovers) {
  TempDir dir;
  const fs::path log = dir / "start.log";
  RotatingFileOutput output(log, 60);
  output.write(record_with("kept"));
  // Folders that cannot be removed stand where the oldest copies go.
  write_file(dir / "start.log.2" / "obstacle", "x");
  // The file inside keeps each folder from being empty, so neither a plain remove nor a rename of
  // a file onto it can succeed.
  write_file(dir / "start.log.3" / "obstacle", "x");

  testing::internal::CaptureStderr();
  output.write(record_with("lost"));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("log entry lost"), std::string::npos);

  fs::remove_all(dir / "start.log.2");
  fs::remove_all(dir / "start.log.3");
  // The same output object is used again, so the failed rotation must not have left it unusable.
  // This write rotates "kept" out of the way, and "lost" must not turn up late in either file.
  output.write(record_with("after"));
  EXPECT_NE(read_file(log).find("after"), std::string::npos);
  EXPECT_NE(read_file(dir / "start.log.1").find("kept"), std::string::npos);
  for (const char* name : {"start.log", "start.log.1"}) {
    EXPECT_EQ(read_file(dir / name).find("lost"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace orlamo
