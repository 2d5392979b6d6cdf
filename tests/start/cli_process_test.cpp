// The command line and the start-up settings as the process shows them: exit
// status, standard output and standard error of the built launcher.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/cli_help.h"
#include "config/cli_options.h"
#include "config/settings.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

const fs::path kBuiltStart = ORLAMO_TEST_BINARY_DIR "/src/start/start";

// The usage itself is pinned by the parser's own tests.
std::string usage() {
  return usage_text(cli_option_table(startup_settings().HIDDEN_DIAG_UNLOCK_FLAG), "start", 78);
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

// An application folder holding a copy of the launcher under `name`, with the
// per-user folder inside the sandbox, so that anything the run writes shows.
class StartSandbox {
 public:
  explicit StartSandbox(const std::string& name = "start") {
    fs::create_directories(app_dir());
    fs::create_directories(local_dir());
    fs::copy_file(kBuiltStart, app_dir() / name);
    exe_ = app_dir() / name;
  }

  fs::path app_dir() const { return sandbox_ / "app"; }
  fs::path local_dir() const { return sandbox_ / "local"; }

  // Runs the copy with `args`; the environment is this process's without
  // TRESKAPP_ variables, plus COLUMNS=80, LOCALAPPDATA and `env`.
  ChildRun run(const Args& args, const Env& env = {}) const {
    Env overrides{{"COLUMNS", "80"}, {"LOCALAPPDATA", local_dir().string()}};
    for (const auto& [name, value] : env) overrides[name] = value;
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (!name.starts_with("TRESKAPP_") && !overrides.contains(name)) env_texts.push_back(text);
    }
    for (const auto& [name, value] : overrides) env_texts.push_back(name + "=" + value);

    std::vector<std::string> argv_texts{exe_.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    const fs::path out_path = output_ / "stdout";
    const fs::path err_path = output_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox_.path().c_str());
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildRun result;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << exe_ << ": " << std::strerror(rc);
      return result;
    }
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    result.out = test::read_file(out_path);
    result.err = test::read_file(err_path);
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
  static std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  test::TempDir sandbox_;
  test::TempDir output_;
  fs::path exe_;
};

const std::vector<std::string> kUntouched{"app", "app/start", "local"};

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
    EXPECT_EQ(run.err, usage() + "start: error: " + message + "\n");
  }
  EXPECT_EQ(sandbox.contents(), kUntouched);
}

TEST(StartProcess, ProgramNameIsTheExecutablesFileName) {
  ASSERT_TRUE(fs::exists(kBuiltStart)) << "build the start target first";
  StartSandbox sandbox("orlamo-start");
  const ChildRun run = sandbox.run({"--skip-update=1"}, {{"COLUMNS", "1000"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, ::testing::StartsWith("usage: orlamo-start [-h] [--server-base-url "));
  EXPECT_THAT(run.err,
              ::testing::EndsWith("[--7z-path 7Z_PATH]\n"
                                  "orlamo-start: error: argument --skip-update: ignored explicit "
                                  "argument '1'\n"));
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
