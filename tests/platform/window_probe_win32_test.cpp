/*
 * Checks the window probe against three live children: one with a visible window, one with a
 * hidden window and one with an owned window. Only the first may count, and only under its own
 * process id.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"
#include "platform/window_probe.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Process> start_app(const test::TempDir& dir, const std::string& mode) {
  const fs::path report = dir / (mode + ".json");
  Environment env = test::test_app_environment(report, mode);
  // The children must outlast the probes below, whose limits add up to 12 seconds.
  env.set("ORLAMO_TEST_APP_LINGER_MS", "20000");
  auto proc = Process::start({path_to_utf8(test::test_app_path())}, dir.path(), env);
  // Once the report exists the child is running, so startup does not use up the probe's time.
  test::wait_for_test_app_report(report);
  return proc;
}

TEST(WindowProbeWin32Test, OnlyAVisibleUnownedWindowOfThatProcessCounts) {
  test::TempDir dir;
  auto shown = start_app(dir, "window");
  auto hidden = start_app(dir, "hidden");
  auto owned = start_app(dir, "transient");
  EXPECT_TRUE(test::visible_window_within(shown->pid(), 10000));
  // The shown window is there by now; the others never get one that counts.
  EXPECT_FALSE(test::visible_window_within(hidden->pid(), 1000));
  EXPECT_FALSE(test::visible_window_within(owned->pid(), 1000));
  EXPECT_FALSE(has_visible_unowned_window(current_process_id())) << "another process's window";
  // Id 0 is the system's idle process, which has no windows.
  EXPECT_FALSE(has_visible_unowned_window(0));
  for (auto* proc : {shown.get(), hidden.get(), owned.get()}) test::stop_and_wait(*proc);
}

}  // namespace
}  // namespace orlamo::platform
