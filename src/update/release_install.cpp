// The second half of the update step: download over the candidates, checks,
// installation and records, with the temporary download always removed.
#include "update/release_install.h"

#include <filesystem>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "records/files.h"
#include "text/text.h"
#include "server/download.h"
#include "server/network_errors.h"
#include "server/url_rules.h"
#include "update/installer.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

// The text of the mandatory update error. The technical reason is not part of it and goes along as
// the cause.
constexpr std::string_view kRequiredUpdateFailed =
    "Не удалось установить обязательное обновление. Повторите запуск позже.";

// substr stops at the end of the text, so a hash shorter than 12 characters comes back whole and
// an empty one stays empty.
std::string first12(std::string_view hash) { return std::string(hash.substr(0, 12)); }

// Owns the downloaded file from a successful download to the end of the step;
// its hold goes only after the file.
class TempDownload {
 public:
  TempDownload(fs::path path, platform::PathLock hold, Logger& logger)
      : path_(std::move(path)), hold_(std::move(hold)), logger_(logger) {}
  ~TempDownload() {
    // The destructor body runs before the members are destroyed, so hold_ is still in place during
    // the unlink. After a plain executable was installed, the rename has already moved the file
    // away from this path.
    safe_unlink(path_);
    logger_.info("Temporary download file cleaned: %s", path_);
  }
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;
  const fs::path& path() const noexcept { return path_; }

 private:
  fs::path path_;
  platform::PathLock hold_;
  Logger& logger_;
};

[[noreturn]] void raise_required_update_failed(const Error& cause) {
  // Callers reach this only for a required update whose failure does not count as a missing
  // network; other failures keep their own error.
  throw_from(MandatoryUpdateError(std::string(kRequiredUpdateFailed), "required_update_failed"),
             cause);
}

// Tries each candidate once; the first download that succeeds wins.
DownloadResult download_from_candidates(const LauncherConfig& cfg, const UpdateStepParams& params,
                                        const PendingUpdate& update, std::string& selected_url) {
  Logger& logger = params.logger;
  const std::string base_url = normalize_base_url(cfg.server_base_url);
  const std::size_t count = update.candidates.size();
  // Keeps the latest failure only, whether a policy rejection or a failed download. It stays null
  // just when the candidate list is empty.
  ErrorPtr last_download_error;
  ProgressCallback on_progress;
  // Without a UI the callback stays empty. The lambda holds its own copy of `ui`, so it does not
  // depend on `params`.
  if (params.ui) {
    on_progress = [ui = params.ui](std::int64_t downloaded, std::int64_t total) {
      ui->set_download_progress(downloaded, total);
    };
  }
  // Counting starts at 1 so that the log reads "1/3" for the first of three; the list is therefore
  // indexed with idx - 1.
  for (std::size_t idx = 1; idx <= count; ++idx) {
    const std::string& candidate = update.candidates[idx - 1];
    // Log lines take this form of the URL; the raw one goes only to the policy check and the
    // download.
    const std::string safe_candidate = safe_url_for_log(candidate);
    try {
      // The policy is checked for each candidate before its download starts. A rejected one is
      // treated like a failed attempt, so the candidates after it still get their turn.
      validate_url_policy(candidate, {.base_url = base_url,
                                      .require_https = cfg.require_https,
                                      .allow_cross_host = cfg.allow_cross_host});
    } catch (...) {
      last_download_error = capture_current_error();
      logger.warning("Download candidate rejected by policy idx=%s/%s url=%s err=%s", idx, count,
                     safe_candidate, *last_download_error);
      continue;
    }
    logger.info("Downloading release attempt=%s/%s url=%s", idx, count, safe_candidate);
    ui_step(params, "Загрузка обновления...", "Подключение к серверу...");
    try {
      DownloadResult result =
          download_file_with_hash(candidate, cfg.timeout_sec, cfg.max_download_bytes, params.app_dir,
                                  logger, update.remote_size, on_progress);
      // Set only on success, so the caller's log names the candidate that really delivered the
      // file.
      selected_url = candidate;
      return result;
    } catch (...) {
      last_download_error = capture_current_error();
      ui_step(params, "Проблема со связью...",
              "Пробуем снова. Если ошибка повторяется, проверьте интернет и перезапустите лаунчер.");
      logger.warning("Download attempt failed idx=%s/%s url=%s err=%s", idx, count, safe_candidate,
                     *last_download_error);
    }
  }
  if (!last_download_error) {
    throw RuntimeError("No download candidates");  // the primary URL is always listed
  }
  // The last failure alone decides. If the first candidate is rejected by policy and the second
  // fails for lack of a network, the result is the plain RuntimeError below, even for a required
  // update.
  if (update.update_required && !is_network_unavailable_error(last_download_error)) {
    raise_required_update_failed(*last_download_error);
  }
  throw_from(RuntimeError("Failed to download release from all candidates: " +
                          last_download_error->message()),
             *last_download_error);
}

// Checks and installs the download and records the outcome.
void install_and_record(const LauncherConfig& cfg, const UpdateStepParams& params,
                        const PendingUpdate& update, const DownloadResult& download) {
  Logger& logger = params.logger;
  if (download.size != update.remote_size) {
    throw RuntimeError("Release size mismatch: expected=" + std::to_string(update.remote_size) +
                       ", got=" + std::to_string(download.size));
  }
  if (to_lower_ascii(download.sha256) != update.release.remote_sha) {
    throw RuntimeError("Release sha256 mismatch");
  }
  ui_step(params, "Установка обновления...", "", 100);
  const bool installed = install_downloaded_release({
      .target_path = params.target_exe,
      .downloaded_path = download.tmp_path,
      .artifact_type = update.artifact_type,
      .target_filename = update.target_filename,
      .app_dir = params.app_dir,
      .timeout_sec = cfg.timeout_sec,
      .seven_zip_path = cfg.seven_zip_path,
      .max_extract_bytes = cfg.max_download_bytes,
      // Checked on the chosen file before it replaces anything.
      .target_sha256 = update.release.target_sha,
      .downloaded_sha256 = download.sha256,
      .target_identity = update.target_identity,
      .logger = logger,
  });
  if (!installed) {
    throw RuntimeError("Failed to replace executable");
  }
  const std::string& target_sha = update.release.target_sha;
  if (!target_sha.empty()) {
    // The file that passed the check is the one the rename put in place.
    logger.info("Installed executable sha256 validated: %s", first12(target_sha));
  } else if (update.artifact_type != "exe") {
    logger.warning(
        "Archive update has no target_sha256; installed file hash was not pinned in metadata");
  }
  record_release_outcome(params.state_path, update.release, "updated");
  logger.info("State updated (updated): %s", params.state_path);
  if (!update.release.remote_version.empty()) {
    write_version_file(params.version_path, update.release.remote_version);
    logger.info("Version file updated: %s -> %s", params.version_path, update.release.remote_version);
  }
  logger.info("Update applied successfully");
  ui_step(params, "Обновление завершено", "Запуск приложения...", 100);
}

}  // namespace

void ui_step(const UpdateStepParams& params, std::string_view text, std::string_view detail,
             std::optional<double> percent) noexcept {
  // Callers need not check for a UI, as without one this does nothing. The function is noexcept,
  // so an exception from set_status would end the process.
  if (params.ui) {
    params.ui->set_status(text, detail, percent);
  }
}

void download_and_install(const LauncherConfig& cfg, const UpdateStepParams& params,
                          const PendingUpdate& update) {
  std::string selected_url;
  DownloadResult download = download_from_candidates(cfg, params, update, selected_url);
  // Created right after the download, so that every later way out, including a failed check,
  // removes the file. Only the hold is moved out of `download`; its path, size and hash are still
  // needed below.
  TempDownload temp(download.tmp_path, std::move(download.hold), params.logger);
  params.logger.info("Download source selected: %s", safe_url_for_log(selected_url));
  try {
    install_and_record(cfg, params, update, download);
  } catch (...) {
    const ErrorPtr error = capture_current_error();
    // The same rule as after the last failed candidate: a required update turns into the mandatory
    // error unless the network is to blame.
    if (update.update_required && !is_network_unavailable_error(error)) {
      raise_required_update_failed(*error);
    }
    // Rethrows the original exception with its type intact, so callers can still tell the failures
    // apart.
    throw;
  }
}

}  // namespace orlamo
