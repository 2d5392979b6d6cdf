// End-to-end runs of the built launcher in a sandboxed application folder.
#include "support/launcher_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "config/settings.h"

extern char** environ;

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

int decode_status(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

// Waits for a child of this process for up to `timeout`; kills it after that.
void reap(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string::npos || text.rfind("TRESKAPP_", 0) == 0) {
      continue;
    }
    values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      values.erase(name);
    } else {
      values[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : values) {
    result.push_back(name + "=" + value);
  }
  return result;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) {
    result.push_back(text.data());
  }
  result.push_back(nullptr);
  return result;
}

}  // namespace

fs::path start_executable_path() { return fs::path(ORLAMO_TEST_BINARY_DIR) / "src/start/start"; }

LauncherSandbox::LauncherSandbox() : app_dir_(temp_.path() / "app") {
  // The launcher leaves the application running; as subreaper this process
  // becomes its parent and can wait for it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  fs::create_directories(app_dir_);
  fs::create_directories(local_app_data());
  fs::copy_file(start_executable_path(), app_dir_ / "start");
}

LauncherSandbox::~LauncherSandbox() = default;

fs::path LauncherSandbox::log_path() const {
  return local_app_data() / "OrlamoClient" / "logs" / "start.log";
}

void LauncherSandbox::install_test_app() const {
  fs::copy_file(test_app_path(), target_exe(), fs::copy_options::overwrite_existing);
}

StartRun LauncherSandbox::run(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              StdoutSink stdout_sink) {
  return finish(start(args, env, {}, stdout_sink));
}

pid_t LauncherSandbox::start(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& wrapper, StdoutSink stdout_sink) {
  std::error_code ignored;
  fs::remove(app_report_path(), ignored);
  app_report_ = std::nullopt;
  stdout_sink_ = stdout_sink;

  std::vector<std::string> argv_texts = wrapper;
  argv_texts.insert(argv_texts.end(), {(app_dir_ / "start").string(), "--enable-logs",
                                       startup_settings().HIDDEN_DIAG_UNLOCK_FLAG});
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::map<std::string, std::string> overrides{
      {"LOCALAPPDATA", local_app_data().string()},
      {"ORLAMO_TEST_APP_REPORT", app_report_path().string()},
  };
  for (const auto& [name, value] : env) {
    overrides[name] = value;
  }
  std::vector<std::string> env_texts = child_environment(overrides);

  const fs::path out_path = temp_.path() / "start.stdout";
  const fs::path err_path = temp_.path() / "start.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_write_end = -1;
  if (stdout_sink == StdoutSink::kPipeWithoutReader) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    ::close(ends[0]);
    pipe_write_end = ends[1];
    posix_spawn_file_actions_adddup2(&actions, pipe_write_end, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Other threads of the test may hold pipes open (a message box answerer);
  // the launcher must not keep their ends alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The launcher starts as a user would start it, with default signal
  // handling, whatever this test process ignores (the test server ignores
  // SIGPIPE for itself), in a process group of its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_write_end >= 0) ::close(pipe_write_end);
  if (rc != 0) {
    throw std::runtime_error(std::string("cannot start the launcher: ") + std::strerror(rc));
  }
  return pid;
}

StartRun LauncherSandbox::finish(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);

  StartRun result;
  result.exit_code = decode_status(status);
  if (stdout_sink_ == StdoutSink::kFile) result.stdout_text = read_file(temp_.path() / "start.stdout");
  result.stderr_text = read_file(temp_.path() / "start.stderr");
  app_report_ = read_test_app_report(app_report_path());
  if (app_report_) {
    reap(static_cast<pid_t>(app_report_->pid), std::chrono::seconds(10));
  }
  return result;
}

void LauncherSandbox::end_process_group(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(-pid, &status, 0) > 0) {
  }
}

std::vector<LogFileEntry> LauncherSandbox::log_entries() const {
  std::vector<LogFileEntry> entries;
  if (!fs::exists(log_path())) {
    return entries;
  }
  const std::string text = read_file(log_path());
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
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
    const auto message_at = pid_at == std::string::npos ? pid_at : line.find(" | ", pid_at + 3);
    if (message_at != std::string::npos) {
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
