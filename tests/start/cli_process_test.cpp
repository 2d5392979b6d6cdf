// The command line and the start-up settings as the process shows them: exit
// status, standard output and standard error of the built launcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/cli_help.h"
#include "config/cli_options.h"
#include "config/settings.h"
#include "platform/environment.h"
#include "support/child_process.h"
#include "support/os_facts.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

const fs::path kBuiltStart = ORLAMO_TEST_START_PATH;

// The usage itself is pinned by the parser's own tests.
// The program name is the executable's file name ("start.exe" on Windows).
std::string program_name(const std::string& stem) { return stem + kBuiltStart.extension().string(); }

std::string usage() {
  return usage_text(cli_option_table(startup_settings().HIDDEN_DIAG_UNLOCK_FLAG), program_name("start"), 78);
}

constexpr const char* kOptions =
    "\n"
    "Orlamo launcher updater\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --server-base-url SERVER_BASE_URL\n"
    "  --metadata-path METADATA_PATH\n"
    "  --app-exe APP_EXE\n"
    "  --state-file STATE_FILE\n"
    "  --version-file VERSION_FILE\n"
    "  --timeout-sec TIMEOUT_SEC\n"
    "  --max-download-mb MAX_DOWNLOAD_MB\n"
    "  --skip-update\n"
    "  --allow-http\n"
    "  --require-signature\n"
    "  --allow-cross-host\n"
    "  --update-pubkey-pem UPDATE_PUBKEY_PEM\n"
    "  --no-ui\n"
    "  --wait-app-ready-sec WAIT_APP_READY_SEC\n"
    "  --redownload-retries REDOWNLOAD_RETRIES\n"
    "  --strict-update\n"
    "  --disable-launch-guard\n"
    "  --7z-path 7Z_PATH\n";

struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

// An application folder holding a copy of the launcher under `stem` (and the
// built file's extension), with the
// per-user folder inside the sandbox, so that anything the run writes shows.
class StartSandbox {
 public:
  explicit StartSandbox(const std::string& stem = "start") {
    fs::create_directories(app_dir());
    fs::create_directories(local_dir());
    exe_ = app_dir() / program_name(stem);
    fs::copy_file(kBuiltStart, exe_);
  }

  fs::path app_dir() const { return sandbox_ / "app"; }
  fs::path local_dir() const { return sandbox_ / "local"; }

  // Runs the copy with `args`; the environment is this process's without
  // TRESKAPP_ variables, plus COLUMNS=80, LOCALAPPDATA and `env`.
  ChildRun run(const Args& args, const Env& env = {}) const {
    Env overrides{{"COLUMNS", "80"}, {"LOCALAPPDATA", local_dir().string()}};
    for (const auto& [name, value] : env) overrides[name] = value;
    platform::Environment environment;
    const platform::Environment own = platform::Environment::current();
    for (const auto& [name, value] : own.entries()) {
      if (!to_upper_ascii(name).starts_with("TRESKAPP_")) environment.set(name, value);
    }
    for (const auto& [name, value] : overrides) environment.set(name, value);

    std::vector<std::string> argv_texts{exe_.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    const fs::path out_path = output_ / "stdout";
    const fs::path err_path = output_ / "stderr";
    ChildRun result;
    try {
      result.status = test::run_to_end(argv_texts, environment, out_path, err_path, sandbox_.path());
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      return result;
    }
    result.out = test::from_text_mode(test::read_file(out_path));
    result.err = test::from_text_mode(test::read_file(err_path));
    return result;
  }

  // Every path under the sandbox, relative to it.
  std::vector<std::string> contents() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.path())) {
      paths.push_back(fs::relative(entry.path(), sandbox_.path()).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  test::TempDir sandbox_;
  test::TempDir output_;
  fs::path exe_;
};

const std::vector<std::string> kUntouched{"app", (fs::path("app") / program_name("start")).string(), "local"};

TEST(StartProcess, HelpGoesToStandardOutputWithStatusZero) {
  ASSERT_TRUE(fs::exists(kBuiltStart)) << "build the start target first";
  StartSandbox sandbox;
  for (const Args& args : {Args{"--help"}, Args{"--skip-update", "pass", "-hx"}}) {
    const ChildRun run = sandbox.run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, usage() + kOptions);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(sandbox.contents(), kUntouched);
}

TEST(StartProcess, MalformedCommandLineEndsWithStatusTwoAndTouchesNothing) {
  ASSERT_TRUE(fs::exists(kBuiltStart)) << "build the start target first";
  StartSandbox sandbox;
  const std::vector<std::pair<Args, std::string>> cases{
      {{"--timeout-sec"}, "argument --timeout-sec: expected one argument"},
      {{"--max-download-mb", "1e3"}, "argument --max-download-mb: invalid int value: '1e3'"},
      {{"--no-ui=yes", "-h"}, "argument --no-ui: ignored explicit argument 'yes'"},
      {{"--st", "x"}, "ambiguous option: --st could match --state-file, --strict-update"},
  };
  for (const auto& [args, message] : cases) {
    const ChildRun run = sandbox.run(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, usage() + program_name("start") + ": error: " + message + "\n");
  }
  EXPECT_EQ(sandbox.contents(), kUntouched);
}

TEST(StartProcess, ProgramNameIsTheExecutablesFileName) {
  ASSERT_TRUE(fs::exists(kBuiltStart)) << "build the start target first";
  StartSandbox sandbox("orlamo-start");
  const ChildRun run = sandbox.run({"--skip-update=1"}, {{"COLUMNS", "1000"}});
  EXPECT_EQ(run.status, 2);
  const std::string program = program_name("orlamo-start");
  EXPECT_THAT(run.err, ::testing::StartsWith("usage: " + program + " [-h] [--server-base-url "));
  EXPECT_THAT(run.err,
              ::testing::EndsWith("[--7z-path 7Z_PATH]\n" + program +
                                  ": error: argument --skip-update: ignored explicit argument '1'\n"));
}

TEST(StartProcess, MalformedIntegerVariableEndsWithStatusOneBeforeAnythingElse) {
  ASSERT_TRUE(fs::exists(kBuiltStart)) << "build the start target first";
  StartSandbox sandbox;
  // "--help" would end with 0: the variable is read before the command line.
  const ChildRun run = sandbox.run({"--help"}, {{"TRESKAPP_START_REDOWNLOAD_RETRIES", " 2x "}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::HasSubstr("ValueError: invalid integer in "
                                            "TRESKAPP_START_REDOWNLOAD_RETRIES: ' 2x '"));
  EXPECT_EQ(sandbox.contents(), kUntouched);
}

}  // namespace
}  // namespace orlamo
