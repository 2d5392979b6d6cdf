#include "platform/window_probe.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/xvfb_test_suite.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

class WindowProbeTest : public test::XvfbTestSuite {
 protected:
  // A test application in `mode` that has written its report (so it runs).
  std::unique_ptr<Process> start_app(const std::string& mode) {
    const fs::path report = dir_ / (mode + ".json");
    auto proc = Process::start({test::test_app_path().string()}, dir_.path(),
                               test::test_app_environment(report, mode));
    test::wait_for_test_app_report(report);
    return proc;
  }

  // Runs a command line tool to completion; its exit code.
  int run_tool(const std::vector<std::string>& args) {
    return Process::start(args, dir_.path(), Environment::current())->wait();
  }

  // The id of the (only) test application window, in decimal.
  static std::string app_window_id() {
    std::string out;
    if (FILE* pipe = ::popen("xdotool search --name '^orlamo test app$'", "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  test::TempDir dir_;
};

TEST_F(WindowProbeTest, FindsTheVisibleWindowOfThatProcessOnly) {
  auto app = start_app("window");
  EXPECT_TRUE(test::visible_window_within(app->pid(), 5000));
  EXPECT_FALSE(has_visible_unowned_window(static_cast<long>(::getpid())));
  EXPECT_FALSE(has_visible_unowned_window(app->pid() + 100000));
  test::stop_and_wait(*app);
}

TEST_F(WindowProbeTest, HiddenAndOwnedWindowsDoNotCount) {
  for (const std::string mode : {"hidden", "transient"}) {
    auto app = start_app(mode);
    // The app has synced its windows with the server before it reports.
    EXPECT_FALSE(test::visible_window_within(app->pid(), 600)) << mode;
    test::stop_and_wait(*app);
  }
}

TEST_F(WindowProbeTest, UsesTheWindowManagersClientListWhenOneIsSet) {
  auto app = start_app("window");
  ASSERT_TRUE(test::visible_window_within(app->pid(), 5000));
  // A list that names some other window: the app's window is not managed.
  ASSERT_EQ(run_tool({"/usr/bin/xprop", "-root", "-f", "_NET_CLIENT_LIST", "32c", "-set",
                      "_NET_CLIENT_LIST", "1"}),
            0);
  EXPECT_FALSE(has_visible_unowned_window(app->pid()));
  // A list that names it among others.
  ASSERT_EQ(run_tool({"/usr/bin/xprop", "-root", "-f", "_NET_CLIENT_LIST", "32c", "-set",
                      "_NET_CLIENT_LIST", "1," + app_window_id()}),
            0);
  EXPECT_TRUE(has_visible_unowned_window(app->pid()));
  ASSERT_EQ(run_tool({"/usr/bin/xprop", "-root", "-remove", "_NET_CLIENT_LIST"}), 0);
  EXPECT_TRUE(has_visible_unowned_window(app->pid()));
  test::stop_and_wait(*app);
}

TEST(WindowProbeNoDisplayTest, NoDisplayMeansNoWindow) {
  test::ScopedEnv env;
  const std::vector<std::optional<std::string>> displays = {std::nullopt, ":987"};
  for (const auto& display : displays) {
    env.set("DISPLAY", display);
    EXPECT_FALSE(has_visible_unowned_window(static_cast<long>(::getpid())));
  }
}

}  // namespace
}  // namespace orlamo::platform
