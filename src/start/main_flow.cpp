// The main flow: settings, update step, retries, launch guard, start, exit status.
#include "start/main_flow.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "launch/app_launch.h"
#include "config/cli.h"
#include "platform/errors.h"
#include "records/files.h"
#include "records/hash_cache.h"
#include "launch/launch_token.h"
#include "log/log.h"
#include "log/log_setup.h"
#include "config/process_args.h"
#include "config/settings.h"
#include "ui/status_window.h"
#include "text/text.h"
#include "platform/this_process.h"
#include "server/metadata_request.h"
#include "server/network_errors.h"
#include "platform/path_lock.h"
#include "update/installer.h"
#include "update/leftovers.h"
#include "update/update_step.h"
#include "platform/utf8_path.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

// Shown with exit status 2; this one is chosen when the last update error means that the network
// is unavailable, the next one otherwise.
constexpr std::string_view kFatalMissingOffline =
    "Файл приложения не найден после загрузки. Проверьте антивирус. Для повторной загрузки "
    "установите соединение с сетью";
constexpr std::string_view kFatalMissing =
    "Файл приложения не найден после загрузки. Проверьте антивирус и запустите снова.";
constexpr std::string_view kFatalStartFailed = "Не удалось запустить приложение. Повторите запуск.";
constexpr std::string_view kFatalStrict =
    "Не удалось проверить или установить обновление. Для запуска приложения требуется успешное "
    "обновление.";
constexpr std::string_view kFatalLaunchGuard = "Failed to prepare secure launch.";
constexpr std::string_view kStatusStarting = "Запуск приложения...";

// The folder of the launcher's own executable, absolute, links resolved.
fs::path resolve_app_dir() {
  // The process entry puts the executable's full path in the first argument when it can find it,
  // so a later change of the working directory does not matter. If that lookup failed, the name as
  // started is made absolute here.
  const auto& argv = process_argv();
  fs::path exe =
      argv.empty() ? platform::current_executable_path() : platform::path_from_utf8(argv.front());
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(exe, ec), ec);
  // When links cannot be resolved, the plain absolute path is used. This overload takes no
  // error_code, so a failure here throws.
  if (ec || resolved.empty()) {
    resolved = fs::absolute(exe);
  }
  return resolved.parent_path();
}

// UTC start time and process id together keep apart runs that start within the same second. The
// stamp takes 16 characters for a four-digit year, well inside the buffer.
std::string make_run_id() {
  const std::tm now = platform::utc_time(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &now);
  return std::string(stamp) + "-" + std::to_string(platform::current_process_id());
}

// The error_code overload keeps a failing check from throwing out of the main flow.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The file names of those `records` that lie directly in `app_dir`.
std::vector<std::string> records_in(const fs::path& app_dir, const std::vector<fs::path>& records) {
  std::vector<std::string> names;
  for (const fs::path& record : records) {
    // The comparison is on path text. A configured name such as "data/state.json" has the parent
    // "<app_dir>/data" and is left out, as is an absolute path to another folder.
    if (record.parent_path() == app_dir) names.push_back(platform::path_to_utf8(record.filename()));
  }
  return names;
}

// What one run holds for its whole length.
struct Run {
  // The first three members refer to objects owned by main, which must outlive the Run. main fills
  // the struct by position, so the order of the fields matters.
  const LauncherConfig& cfg;
  Logger& logger;
  StatusWindow& ui;
  fs::path target_exe;
  fs::path state_path;

  // Ends a run that cannot start the application: shows the text, closes the window and hands the
  // status back, so that callers can write "return run.fail(...)".
  int fail(std::string_view box_text, int status) {
    ui.show_fatal(box_text);
    ui.close();
    return status;
  }

  // Merges the failure into the state file. The result tells how the run dealt with the error,
  // while the message and kind describe the error itself.
  void record_failure(const Error& error, std::string_view result) {
    JsonObject entries = JsonObject::object();
    entries["last_check_utc"] = utc_now_iso();
    entries["last_result"] = std::string(result);
    entries["last_error"] = error.message();
    entries["last_error_type"] = std::string(error.kind());
    merge_state_record(state_path, entries);
  }

  // Takes the context by value because it is moved into the report; callers that built one with
  // extra fields move it in.
  void report(std::string_view event, std::string_view message, JsonObject context) {
    report_client_issue(IssueReportParams{
        .base_url = cfg.server_base_url,
        .event = std::string(event),
        .message = std::string(message),
        .context = std::move(context),
        .timeout_sec = cfg.timeout_sec,
        .logger = logger,
    });
  }

  JsonObject target_context() const {
    JsonObject context = JsonObject::object();
    context["target_exe"] = platform::path_to_utf8(target_exe);
    return context;
  }

  JsonObject retry_context(std::int64_t retry) const {
    JsonObject context = target_context();
    context["retry"] = retry;
    return context;
  }
};

// The update step with every error it raises captured for the caller's rules.
ErrorPtr run_update_step(const LauncherConfig& cfg, const UpdateStepParams& step) {
  // Nothing thrown by the update leaves this function: null means success, and a captured error
  // lets main choose between stopping, running the local copy and retrying.
  try {
    update_if_needed(cfg, step);
    return nullptr;
  } catch (...) {
    return capture_current_error();
  }
}

// The kinds that mean "the update failed, the local executable may still run":
// runtime, value and OS errors with everything derived from them.
bool is_expected_update_failure(const Error& error) {
  // The casts match derived classes as well. The answer sets the log level and the recorded
  // result; it does not decide whether the local executable may run.
  return dynamic_cast<const RuntimeError*>(&error) != nullptr ||
         dynamic_cast<const ValueError*>(&error) != nullptr ||
         dynamic_cast<const OSError*>(&error) != nullptr;
}

}  // namespace

int main(std::optional<std::vector<std::string>> argv) {
  std::vector<std::string> args;
  if (argv) {
    args = std::move(*argv);
  } else if (!process_argv().empty()) {
    args.assign(process_argv().begin() + 1, process_argv().end());
  }
  const CliResult cli = parse_cli(args);
  const LauncherConfig& cfg = cli.config;

  const fs::path app_dir = resolve_app_dir();
  const LoggerSetup log_setup =
      setup_logger(app_dir, cfg.log_level, cfg.log_console, cfg.enable_logs);
  Logger& logger = log_setup.logger;
  const std::optional<fs::path>& log_path = log_setup.log_path;

  StatusWindow ui(cfg.show_ui);
  ui.set_status("Установка соединения...");

  const std::string run_id = make_run_id();
  logger.info(
      "Launcher started run_id=%s app_dir=%s app_exe=%s require_https=%s require_signature=%s "
      "allow_cross_host=%s timeout_sec=%s max_download_bytes=%s log_level=%s log_console=%s "
      "enable_logs=%s show_ui=%s wait_app_ready_sec=%s redownload_retries=%s strict_update=%s "
      "launch_guard=%s log_path=%s argv_count=%s passthrough_count=%s",
      run_id, app_dir, cfg.app_exe_name, cfg.require_https, cfg.require_signature,
      cfg.allow_cross_host, cfg.timeout_sec, cfg.max_download_bytes, cfg.log_level,
      cfg.log_console, cfg.enable_logs, cfg.show_ui, cfg.wait_app_ready_sec,
      cfg.redownload_retries, cfg.strict_update, cfg.enforce_start_launch, log_path,
      process_argv().size(), cli.passthrough_args.size());

  Run run{cfg, logger, ui, app_dir / platform::path_from_utf8(cfg.app_exe_name),
         app_dir / platform::path_from_utf8(cfg.state_file_name)};
  const fs::path version_path = app_dir / platform::path_from_utf8(cfg.version_file_name);
  logger.info("Resolved paths target_exe=%s state=%s version=%s", run.target_exe, run.state_path,
              version_path);

  // Before anything of this run exists: what killed runs left goes first.
  // The backup's temporary name follows the records' pattern.
  remove_leftovers({.app_dir = app_dir,
                    .record_names = records_in(
                        app_dir, {run.state_path, version_path, hash_cache_path(run.state_path),
                                  backup_path_for(run.target_exe)}),
                    .runtime_dir = launch_runtime_root(app_dir)},
                   logger);

  const UpdateStepParams step{
      .app_dir = app_dir,
      .target_exe = run.target_exe,
      .state_path = run.state_path,
      .version_path = version_path,
      .logger = logger,
      .ui = &ui,
  };

  ErrorPtr last_update_error;
  if (ErrorPtr error = run_update_step(cfg, step)) {
    if (const auto* mandatory = dynamic_cast<const MandatoryUpdateError*>(error.get())) {
      // The trace carries the causes: the real failure of a required update.
      logger.error_with_trace(*error, "Mandatory update blocked local launch: %s", *error);
      run.record_failure(*error, mandatory->state_result());
      return run.fail(mandatory->user_message(), 6);
    }
    last_update_error = error;
    const bool expected = is_expected_update_failure(*error);
    if (expected) {
      logger.warning_with_trace(*error, "Update step failed, will use local Tresk.exe if available: %s",
                                *error);
    } else {
      logger.error_with_trace(*error, "Unexpected update error, will use local Tresk.exe if available: %s",
                              *error);
    }
    ui.set_status("Не удалось обновить", "Запуск локальной версии...");
    if (expected) {
      run.record_failure(*error, "update_failed_fallback_local");
      logger.info("State updated (update_failed_fallback_local): %s", run.state_path);
    } else {
      run.record_failure(*error, "unexpected_update_error_fallback_local");
      logger.info("State updated (unexpected_update_error_fallback_local): %s", run.state_path);
    }
  }

  if (cfg.strict_update && last_update_error) {
    logger.error("Strict update mode blocked launch: %s", *last_update_error);
    return run.fail(kFatalStrict, 4);
  }

  if (!file_exists(run.target_exe)) {
    logger.warning("Target executable missing before launch: %s", run.target_exe);
    JsonObject context = run.target_context();
    context["redownload_retries"] = cfg.redownload_retries;
    run.report("start_target_missing_before_launch",
               "Target executable is missing before launch; retrying update", std::move(context));
    for (std::int64_t retry = 1; retry <= cfg.redownload_retries; ++retry) {
      ui.set_status("Файл приложения не найден", "Повторная загрузка (" + std::to_string(retry) + "/" +
                                                     std::to_string(cfg.redownload_retries) + ")...");
      logger.warning("Redownload retry=%s/%s because target file is missing", retry,
                     cfg.redownload_retries);
      if (ErrorPtr error = run_update_step(cfg, step)) {
        last_update_error = error;
        logger.warning("Redownload retry failed retry=%s err=%s", retry, *error);
        run.report("start_redownload_retry_failed", error->message(), run.retry_context(retry));
      }
      if (file_exists(run.target_exe)) {
        logger.info("Target executable restored by redownload retry=%s", retry);
        run.report("start_redownload_recovered", "Target executable restored after redownload",
                   run.retry_context(retry));
        break;
      }
      run.report("start_target_still_missing_after_redownload",
                 "Target executable still missing after redownload retry", run.retry_context(retry));
    }
  }

  if (!file_exists(run.target_exe)) {
    logger.error("Target executable not found after retries: %s", run.target_exe);
    const bool offline_detected = is_network_unavailable_error(last_update_error.get());
    const std::string_view fatal_text = offline_detected ? kFatalMissingOffline : kFatalMissing;
    JsonObject context = run.target_context();
    context["offline_detected"] = offline_detected ? 1 : 0;
    context["last_error_type"] = last_update_error ? std::string(last_update_error->kind()) : "";
    context["last_error"] = last_update_error ? utf8_prefix(last_update_error->message(), 500) : "";
    run.report("start_target_missing_final", fatal_text, std::move(context));
    return run.fail(fatal_text, 2);
  }

  LaunchOptions launch{
      .enforce_start_launch = cfg.enforce_start_launch, .launch_token = {}, .launch_token_file = {}};
  std::optional<platform::PathLock> token_hold;
  if (cfg.enforce_start_launch) {
    try {
      LaunchAuth auth = create_start_launch_auth(app_dir, logger);
      // Held until it is deleted, so that no other launcher's sweep takes it
      // while the application may still read it.
      token_hold = platform::PathLock::acquire(auth.auth_path);
      launch.launch_token = std::move(auth.token);
      launch.launch_token_file = std::move(auth.auth_path);
    } catch (...) {
      const ErrorPtr error = capture_current_error();
      logger.error("Failed to create launch auth token: %s", *error);
      return run.fail(kFatalLaunchGuard, 5);
    }
  }

  ui.set_status(kStatusStarting);
  std::unique_ptr<platform::Process> proc =
      launch_executable(run.target_exe, cli.passthrough_args, logger, launch);
  if (!proc) {
    if (launch.launch_token_file) {
      safe_unlink(*launch.launch_token_file);
    }
    return run.fail(kFatalStartFailed, 3);
  }
  ui.set_status(kStatusStarting, "Ожидание открытия окна...");
  wait_for_app_ready(*proc, static_cast<double>(cfg.wait_app_ready_sec), logger);

  if (launch.launch_token_file) {
    safe_unlink(*launch.launch_token_file);
  }
  ui.close();
  logger.info("Launcher finished run_id=%s exit_code=0", run_id);
  return 0;
}

}  // namespace orlamo
