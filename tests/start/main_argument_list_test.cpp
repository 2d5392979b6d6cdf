// The main flow called in process with its own argument list: the list is
// parsed, but the application folder and the argument count come from the
// process's own arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/process_args.h"
#include "config/settings.h"
#include "log/log.h"
#include "start/main_flow.h"
#include "support/scoped_env.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

TEST(MainArgumentList, ListIsParsedButTheFolderComesFromTheProcess) {
  TempDir dir;
  const fs::path app_dir = dir.path() / "app";
  fs::create_directories(app_dir);
  SettingsEnv settings;
  settings.reload();
  ScopedEnv env;
  env.set("LOCALAPPDATA", (dir.path() / "local").string());
  const std::vector<std::string> saved_argv = process_argv();
  set_process_argv({(app_dir / "start").string(), "ignored", "by", "main"});

  // No executable and no server: the run ends at the final presence test.
  const int status = orlamo::main(std::vector<std::string>{
      "--enable-logs", startup_settings().HIDDEN_DIAG_UNLOCK_FLAG, "--no-ui", "--server-base-url", "",
      "--app-flag"});
  set_process_argv(saved_argv);
  // The run's log file stays open in this process until the logger lets go;
  // a folder with an open file cannot be removed on Windows.
  app_logger().clear_outputs();
  EXPECT_EQ(status, 2);

  const std::string log = read_file(dir.path() / "local" / "OrlamoClient" / "logs" / "start.log");
  EXPECT_NE(log.find(" app_dir=" + app_dir.string() + " app_exe=Tresk.exe "), std::string::npos) << log;
  EXPECT_NE(log.find(" argv_count=4 passthrough_count=1"), std::string::npos) << log;
  EXPECT_NE(log.find("Target executable not found after retries: " + (app_dir / "Tresk.exe").string()),
            std::string::npos);
}

}  // namespace
}  // namespace orlamo::test
