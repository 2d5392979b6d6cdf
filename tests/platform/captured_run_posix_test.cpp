/*
 * Runs a shell script through run_captured and checks that a background process started by the
 * script is dead once the call is over. The cases differ in how the run ends: by time limit, by
 * keep_going returning false or throwing, or by the script's own exit. Script and writer meet
 * through files in a temporary folder: one holds the writer's process id, the other grows while it
 * lives.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/captured_run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Whatever the program starts is stopped with it, however the run ends: a
// writer left in the background by the program never writes afterwards.
TEST(CapturedRunPosixTest, TheProgramsWholeTreeEndsWithTheRun) {
  struct Case {
    const char* name;
    const char* after_writer;  // what the program does once its writer runs
    milliseconds limit;
    // Left empty where the run is to end by its limit or by itself.
    std::function<bool()> keep_going;
  };
  const Case cases[] = {
      {"time limit", "exec sleep 30", milliseconds(300), {}},
      {"keep_going says no", "exec sleep 30", milliseconds(30000), [] { return false; }},
      {"keep_going throws", "exec sleep 30", milliseconds(30000),
       []() -> bool { throw std::runtime_error("watch failed"); }},
      {"normal end", "exit 0", milliseconds(30000), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path beat = dir / "beat";
    // The writer adds to the beat file first and then moves its finished id file into place, so
    // once this file exists, both can be read.
    const fs::path pid_file = dir / "writer.pid";
    const fs::path script = dir / "wrapper";
    // The writer is a grandchild that outlives the program unless stopped.
    test::write_file(script,
                     "#!/bin/sh\n"
                     "sh -c 'echo x >> \"$2\"; echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; "
                     "while :; do echo x >> \"$2\"; sleep 0.02; done' writer " +
                         pid_file.string() + " " + beat.string() +
                         " >/dev/null 2>&1 &\n"
                         "while [ ! -s " +
                         pid_file.string() + " ]; do sleep 0.01; done\n" + c.after_writer + "\n");
    fs::permissions(script, fs::perms(0755));

    // Asked only once the writer runs.
    std::function<bool()> keep_going;
    // Answers true until the id file exists, so the case's own answer cannot end the run before
    // there is a writer to stop.
    if (c.keep_going) {
      keep_going = [&] { return !fs::exists(pid_file) || c.keep_going(); };
    }
    try {
      const CapturedRunResult result =
          run_captured(script, {script.string()}, dir.path(), c.limit, keep_going);
      // Only the first case has the 300 ms limit. If keep_going throws, control passes to the
      // catch and these checks are skipped.
      EXPECT_EQ(result.timed_out, c.limit == milliseconds(300));
      EXPECT_EQ(result.stopped, static_cast<bool>(c.keep_going));
      if (std::string(c.after_writer) == "exit 0") {
        EXPECT_EQ(result.exit_code, 0);
      }
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "watch failed");
    }

    const long writer = std::stol(test::read_file(pid_file));
    // A wait of zero demands that the writer has ended by the time run_captured is left, not soon
    // afterwards.
    EXPECT_TRUE(test::ended_within(writer, milliseconds(0))) << "writer " << writer << " still runs";
    const auto written = fs::file_size(beat);
    // A living writer adds a line about every 20 ms, so 300 ms would show clear growth.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(fs::file_size(beat), written) << "the writer went on writing";
    // Keeps a failed check from leaving the endless writer running after the test.
    if (!test::ended_within(writer, milliseconds(0))) ::kill(static_cast<pid_t>(writer), SIGKILL);
  }
}

}  // namespace
}  // namespace orlamo::platform
