// An application folder with the built launcher in it, for end-to-end runs:
// the launcher is copied in (so its application folder is the sandbox), the
// per-user folder points into the sandbox, and each run is a real child
// process with the diagnostic log unlocked.
//
// The application that the launcher starts is a grandchild of the test; the
// sandbox lets the test process wait for it (child_process.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/files.h"
#include "platform/utf8_path.h"
#include "support/test_app.h"
#include "support/temp_dir.h"

namespace orlamo::test {

// Full path of the built launcher executable.
std::filesystem::path start_executable_path();

// Where a run's standard output goes.
enum class StdoutSink {
  kFile,               // a file, read back into StartRun::stdout_text
  kPipeWithoutReader,  // a pipe whose read end is already closed
};

struct StartRun {
  int exit_code = -1;   // minus the signal number when killed
  std::string stdout_text;
  std::string stderr_text;
  bool cut = false;     // run_within() ended it at its limit
};

// One entry of the log file: its message and the trace lines after it.
struct LogFileEntry {
  std::string message;  // the part after "pid=N | "
  std::string trace;    // the lines without prefix that follow, joined by "\n"
};

class LauncherSandbox {
 public:
  // The application folder is `app_folder` (UTF-8) in a fresh temporary folder.
  explicit LauncherSandbox(const std::string& app_folder = "app");
  ~LauncherSandbox();
  LauncherSandbox(const LauncherSandbox&) = delete;
  LauncherSandbox& operator=(const LauncherSandbox&) = delete;

  const std::filesystem::path& root() const { return temp_.path(); }
  const std::filesystem::path& app_dir() const { return app_dir_; }
  // The launcher's copy, under the built executable's file name.
  std::filesystem::path launcher_path() const { return app_dir_ / start_executable_path().filename(); }
  std::filesystem::path target_exe() const { return app_dir_ / "Tresk.exe"; }
  std::filesystem::path state_path() const { return app_dir_ / "start_state.json"; }
  std::filesystem::path version_path() const { return app_dir_ / "Tresk.version"; }
  std::filesystem::path local_app_data() const { return temp_.path() / "local"; }
  std::filesystem::path log_path() const;
  std::filesystem::path app_report_path() const { return temp_.path() / "app_report.json"; }

  // Puts the test application in place as Tresk.exe.
  void install_test_app() const;
  // Puts the platform's 7-Zip console program beside the launcher as 7zr.exe.
  void install_seven_zip() const;
  // Later runs start in `folder` instead of this process's current folder.
  void set_working_dir(const std::filesystem::path& folder) { working_dir_ = folder; }

  // Runs the launcher with `args` after "--enable-logs" and the unlock flag,
  // with `env` set on top of a copy of this process's environment (TRESKAPP_
  // variables removed first; an empty value unsets). Waits for the launcher
  // and then for the application it started, if any (up to 10 s; killed after).
  StartRun run(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {},
               StdoutSink stdout_sink = StdoutSink::kFile);

  // run() for a run that must end by itself: a launcher still running after
  // `limit` is ended (StartRun::cut), so that a fault fails the test instead
  // of hanging it.
  StartRun run_within(std::chrono::seconds limit, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});

  // The two halves of run(), for a test that acts while the launcher runs:
  // start() spawns it (after the words of `wrapper`, such as a tracer, when
  // given) in a process group of its own and returns its pid; finish() waits
  // for it and then for the application, as run() does.
  pid_t start(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& wrapper = {},
              StdoutSink stdout_sink = StdoutSink::kFile);
  StartRun finish(pid_t pid);
  // start() and finish() for one of several launchers running at the same
  // time in this folder: `name` tells apart its output files and the report
  // of the application it started, which finish_named() puts in `report`.
  pid_t start_named(const std::string& name, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& wrapper = {});
  StartRun finish_named(const std::string& name, pid_t pid, std::optional<TestAppReport>& report);
  // Kills what is left of a start() (the application in its process group,
  // an orphaned 7-Zip in its own) and waits for it.
  static void end_process_group(pid_t pid);

  // The decrypted state record and version file, as the launcher reads them.
  JsonObject state() const { return load_json_file(state_path()); }
  std::string version_text() const { return read_text_file(version_path()); }
  // The entries of the log file, in order.
  std::vector<LogFileEntry> log_entries() const;
  // The messages of the log file (the part after "pid=N | "), in order.
  std::vector<std::string> log_messages() const;
  // The first message that starts with `prefix`, or nullopt.
  std::optional<std::string> find_log(const std::string& prefix) const;
  // The application's report of the last run, when it was started.
  const std::optional<TestAppReport>& app_report() const { return app_report_; }
  // Files the update left behind in the application folder (temporary
  // download, unpack folder, atomic-write temporaries).
  std::vector<std::string> leftovers() const;

 private:
  std::filesystem::path run_file(const std::string& name, const std::string& what) const;
  pid_t spawn(const std::string& name, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env,
              const std::vector<std::string>& wrapper, StdoutSink stdout_sink);
  // The rest of a finish once the launcher ended with `exit_code`.
  StartRun collect(const std::string& name, int exit_code, StdoutSink stdout_sink,
                   std::optional<TestAppReport>& report);

  TempDir temp_;
  std::filesystem::path app_dir_;
  std::optional<TestAppReport> app_report_;
  StdoutSink stdout_sink_ = StdoutSink::kFile;
  std::filesystem::path working_dir_;
};

// The keys of a JSON object in their order.
std::vector<std::string> json_keys(const JsonObject& object);

}  // namespace orlamo::test
