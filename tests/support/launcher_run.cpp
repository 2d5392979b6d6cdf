// End-to-end runs of the built launcher in a sandboxed application folder.
#include "support/launcher_run.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/settings.h"
#include "support/child_process.h"
#include "text/text.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// This process's environment without TRESKAPP_ variables, then `overrides`
// (an empty value unsets).
platform::Environment child_environment(const std::map<std::string, std::string>& overrides) {
  platform::Environment result;
  const platform::Environment own = platform::Environment::current();
  for (const auto& [name, value] : own.entries()) {
    // The name is upper-cased before the test, so "Treskapp_x" is dropped like "TRESKAPP_X". Only
    // inherited variables are filtered: the overrides are applied afterwards and may set a
    // TRESKAPP_ variable again.
    if (!to_upper_ascii(name).starts_with("TRESKAPP_")) result.set(name, value);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      result.remove(name);
    } else {
      result.set(name, value);
    }
  }
  return result;
}

}  // namespace

fs::path start_executable_path() { return ORLAMO_TEST_START_PATH; }

// The initializer of app_dir_ reads temp_, which works because temp_ is declared before app_dir_
// in the class. Swapping the two members would use the folder before it exists.
LauncherSandbox::LauncherSandbox(const std::string& app_folder)
    : app_dir_(temp_.path() / platform::path_from_utf8(app_folder)) {
  // The launcher leaves the application running; this process must be able
  // to wait for it.
  adopt_orphaned_descendants();
  // Both folders must exist before anything is copied in, since copy_file() does not create parent
  // folders.
  fs::create_directories(app_dir_);
  fs::create_directories(local_app_data());
  fs::copy_file(start_executable_path(), launcher_path());
}

LauncherSandbox::~LauncherSandbox() = default;

fs::path LauncherSandbox::log_path() const {
  // This matches the LOCALAPPDATA value that spawn() passes. A test that overrides that variable
  // moves the launcher's view of the folder, but not this path.
  return local_app_data() / "OrlamoClient" / "logs" / "start.log";
}

void LauncherSandbox::install_test_app() const {
  // Overwriting lets a test install the application again after a run has replaced or changed
  // Tresk.exe.
  fs::copy_file(test_app_path(), target_exe(), fs::copy_options::overwrite_existing);
}

void LauncherSandbox::install_seven_zip() const {
  fs::copy_file(ORLAMO_TEST_SEVEN_ZIP, app_dir_ / "7zr.exe", fs::copy_options::overwrite_existing);
}

StartRun LauncherSandbox::run(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              StdoutSink stdout_sink) {
  return finish(start(args, env, {}, stdout_sink));
}

// Only the launcher's own running time counts against the limit. The wait for the application
// happens in collect(), after the watchdog has been joined, and has its own limit of 10 s.
StartRun LauncherSandbox::run_within(std::chrono::seconds limit,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
  const pid_t pid = start(args, env);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool cut = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers a launcher that ends before the watchdog starts waiting: `done` is then
    // already true and wait_for() returns at once. It returns false only when the limit has passed
    // with `done` still false.
    if (!ended.wait_for(lock, limit, [&] { return done; })) {
      cut = true;
      // This asks the launcher alone to end and does not wait. The wait_child() below returns once
      // the launcher has gone, so the exit code of a cut run is normally the negative signal
      // number.
      end_process(pid);
    }
  });
  const int exit_code = wait_child(pid);
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_one();
  // Joining comes before `cut` is read and before the mutex, the condition variable and the flags,
  // which the thread holds by reference, go out of scope.
  watchdog.join();
  StartRun result = collect("", exit_code, stdout_sink_, app_report_);
  result.cut = cut;
  return result;
}

pid_t LauncherSandbox::start(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& wrapper, StdoutSink stdout_sink) {
  // The previous run's report is dropped here, so app_report() is empty until finish() collects
  // the new one. The sink is remembered because finish() receives only a pid, which allows one
  // unnamed run at a time.
  app_report_ = std::nullopt;
  stdout_sink_ = stdout_sink;
  return spawn("", args, env, wrapper, stdout_sink);
}

StartRun LauncherSandbox::finish(pid_t pid) {
  return collect("", wait_child(pid), stdout_sink_, app_report_);
}

pid_t LauncherSandbox::start_named(const std::string& name, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   const std::vector<std::string>& wrapper) {
  // Named runs leave app_report_ and stdout_sink_ alone, so several can overlap with each other
  // and with one unnamed run.
  return spawn(name, args, env, wrapper, StdoutSink::kFile);
}

StartRun LauncherSandbox::finish_named(const std::string& name, pid_t pid,
                                       std::optional<TestAppReport>& report) {
  return collect(name, wait_child(pid), StdoutSink::kFile, report);
}

fs::path LauncherSandbox::run_file(const std::string& name, const std::string& what) const {
  // For example, name "a" and what "start.stdout" give "a.start.stdout", while an empty name gives
  // plain "start.stdout".
  return temp_.path() / (name.empty() ? what : name + "." + what);
}

pid_t LauncherSandbox::spawn(const std::string& name, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& wrapper, StdoutSink stdout_sink) {
  const fs::path report = name.empty() ? app_report_path() : run_file(name, "app_report.json");
  std::error_code ignored;
  // A report from an earlier run must go first, or collect() would take it for this run's and wait
  // for a pid that no longer belongs to the application.
  fs::remove(report, ignored);

  // The wrapper's words come first, so with a wrapper its program is what gets started and the
  // returned pid is the wrapper's.
  std::vector<std::string> argv_texts = wrapper;
  argv_texts.insert(argv_texts.end(), {platform::path_to_utf8(launcher_path()), "--enable-logs",
                                       startup_settings().HIDDEN_DIAG_UNLOCK_FLAG});
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::map<std::string, std::string> overrides{
      {"LOCALAPPDATA", platform::path_to_utf8(local_app_data())},
      {"ORLAMO_TEST_APP_REPORT", platform::path_to_utf8(report)},
  };
  // The caller's values replace the two defaults above. An empty value even removes LOCALAPPDATA
  // or the report variable from the child's environment.
  for (const auto& [variable, value] : env) {
    overrides[variable] = value;
  }
  // For kPipeWithoutReader an empty path is passed below instead of out_path, which start_child()
  // takes as the request for a closed pipe. collect() must then skip this file, as nothing wrote
  // it in this run.
  const fs::path out_path = run_file(name, "start.stdout");
  const fs::path err_path = run_file(name, "start.stderr");
  // The launcher starts as a user would start it: in a process group of its
  // own, with default signal handling whatever this test process ignores.
  return static_cast<pid_t>(start_child(argv_texts, child_environment(overrides),
                                        stdout_sink == StdoutSink::kFile ? out_path : fs::path(),
                                        err_path, working_dir_));
}

// Call this only after the launcher has been waited for, because the output files are read once
// and in full.
StartRun LauncherSandbox::collect(const std::string& name, int exit_code, StdoutSink stdout_sink,
                                  std::optional<TestAppReport>& report) {
  StartRun result;
  result.exit_code = exit_code;
  if (stdout_sink == StdoutSink::kFile)
    result.stdout_text = read_file(run_file(name, "start.stdout"));
  result.stderr_text = read_file(run_file(name, "start.stderr"));
  report =
      read_test_app_report(name.empty() ? app_report_path() : run_file(name, "app_report.json"));
  // The application's pid is known only from its report. Waiting for it here keeps it from running
  // on into the next step of the test.
  if (report) {
    reap_process(report->pid, std::chrono::seconds(10));
  }
  return result;
}

void LauncherSandbox::end_process_group(pid_t pid) { end_child_group(pid); }

std::vector<LogFileEntry> LauncherSandbox::log_entries() const {
  std::vector<LogFileEntry> entries;
  if (!fs::exists(log_path())) {
    return entries;
  }
  const std::string text = read_file(log_path());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a line feed still counts: `end` becomes the text size, and `begin` then
    // passes it and ends the loop.
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    begin = end + 1;
    // "date time.ms | LEVEL | pid=N | message"; trace lines have no such prefix.
    const auto pid_at = line.find(" | pid=");
    // Adding 3 steps over the separator in front of "pid=", so the search finds the one behind the
    // number. From "t | INFO | pid=7 | a | b" the message is "a | b", with its own separator kept.
    const auto message_at = pid_at == std::string::npos ? pid_at : line.find(" | ", pid_at + 3);
    if (message_at != std::string::npos) {
      // Lines without the prefix attach to the latest entry, and those before the first entry are
      // dropped. Trace lines "x", "" and "y" give "x\n\ny", but a blank line at the start of a
      // trace leaves no mark.
      entries.push_back({line.substr(message_at + 3), ""});
    } else if (!entries.empty()) {
      std::string& trace = entries.back().trace;
      trace += trace.empty() ? line : "\n" + line;
    }
  }
  return entries;
}

std::vector<std::string> LauncherSandbox::log_messages() const {
  std::vector<std::string> messages;
  for (const LogFileEntry& entry : log_entries()) {
    messages.push_back(entry.message);
  }
  return messages;
}

std::optional<std::string> LauncherSandbox::find_log(const std::string& prefix) const {
  for (const auto& message : log_messages()) {
    // rfind() with position 0 can match only at the start, so this is a prefix test. An empty
    // prefix matches the first message.
    if (message.rfind(prefix, 0) == 0) {
      return message;
    }
  }
  return std::nullopt;
}

std::vector<std::string> LauncherSandbox::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app_dir_)) {
    const std::string name = entry.path().filename().string();
    // The size test excludes a file named just ".tmp". Only the top level of the folder is looked
    // at, and names come in no particular order.
    if (name.rfind("Tresk.update.", 0) == 0 || name.rfind("Tresk.unpack.", 0) == 0 ||
        (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> json_keys(const JsonObject& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) {
    keys.push_back(it.key());
  }
  return keys;
}

}  // namespace orlamo::test
