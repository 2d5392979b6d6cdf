#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/captured_run.h"
#include "platform/utf8_path.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Whatever the program starts (its process group on POSIX, its job on
// Windows) is stopped with it, however the run ends: the stand-in 7-Zip's
// writer (support/apps/seven_zip_stand_in.h) never writes afterwards.
TEST(CapturedRunTest, TheProgramsWholeTreeEndsWithTheRun) {
  struct Case {
    const char* name;
    const char* then;  // what the program does once its writer runs
    milliseconds limit;
    std::function<bool()> keep_going;
  };
  const Case cases[] = {
      {"time limit", "wait", milliseconds(2000), {}},
      {"keep_going says no", "wait", milliseconds(60000), [] { return false; }},
      {"keep_going throws", "wait", milliseconds(60000),
       []() -> bool { throw std::runtime_error("watch failed"); }},
      {"normal end", "exit", milliseconds(60000), {}},
  };
  const fs::path stand_in = ORLAMO_TEST_SEVEN_ZIP_STAND_IN;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path beat = dir / "beat";
    fs::path pid_file = beat;
    pid_file += ".pid";
    test::ScopedEnv env;
    env.set("ORLAMO_TEST_7Z_WRITER", path_to_utf8(beat));
    env.set("ORLAMO_TEST_7Z_THEN", c.then);
    // Asked only once the writer runs.
    std::function<bool()> keep_going;
    if (c.keep_going) {
      keep_going = [&] { return !fs::exists(pid_file) || c.keep_going(); };
    }
    try {
      const CapturedRunResult result =
          run_captured(stand_in, {path_to_utf8(stand_in), "x", "-o" + path_to_utf8(dir / "out")},
                       dir.path(), c.limit, keep_going);
      EXPECT_EQ(result.timed_out, c.limit == milliseconds(2000));
      EXPECT_EQ(result.stopped, static_cast<bool>(c.keep_going));
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "watch failed");
    }

    ASSERT_TRUE(fs::exists(pid_file)) << "the writer never started";
    const long writer = std::stol(test::read_file(pid_file));
    EXPECT_TRUE(test::ended_within(writer, milliseconds(0)))
        << "writer " << writer << " still runs";
    const auto written = fs::file_size(beat);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(fs::file_size(beat), written) << "the writer went on writing";
    if (!test::ended_within(writer, milliseconds(0))) test::end_process(writer);
  }
}

}  // namespace
}  // namespace orlamo::platform
