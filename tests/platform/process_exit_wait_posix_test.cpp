#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace orlamo::platform {
namespace {

using std::chrono::milliseconds;

std::unique_ptr<Process> start_app(const test::TempDir& dir, const std::string& mode,
                                   const std::string& linger_ms) {
  Environment env = test::test_app_environment(dir / "report.json", mode);
  env.set("ORLAMO_TEST_APP_LINGER_MS", linger_ms);
  return Process::start({test::test_app_path().string()}, dir.path(), env);
}

TEST(ProcessExitWaitTest, EndsWithTheChildOrAtTheLimit) {
  test::TempDir dir;
  // Still running when the limit passes: false, and nothing collected.
  auto running = start_app(dir, "sleep", "60000");
  EXPECT_FALSE(running->wait_for_exit(milliseconds(50)));
  EXPECT_EQ(running->exit_code(), std::nullopt);
  // Ending inside a long limit: the wait gives the end and its exit code
  // (a wait that ignored the end would hold this test for the whole minute).
  ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
  EXPECT_TRUE(running->wait_for_exit(milliseconds(60000)));
  EXPECT_EQ(running->exit_code(), -SIGKILL);
  // Already collected: answers at once, also with no time to wait.
  EXPECT_TRUE(running->wait_for_exit(milliseconds(0)));

  auto coded = start_app(dir, "exit:5", "0");
  EXPECT_TRUE(coded->wait_for_exit(milliseconds(60000)));
  EXPECT_EQ(coded->exit_code(), 5);
}

}  // namespace
}  // namespace orlamo::platform
