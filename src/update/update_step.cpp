// The update step, first half: metadata, policy, size limit, the up-to-date
// test, the decision, the question and the signature; then the installation.
#include "update/update_step.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "records/files.h"
#include "records/hash_cache.h"
#include "server/metadata_request.h"
#include "server/url_rules.h"
#include "text/text.h"
#include "update/release_install.h"
#include "update/release_rules.h"
#include "update/signature.h"
#include "update/update_question.h"
#include "update/update_records.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

// Shown on the exits that need no question and no download; the up-to-date exit uses it as the
// detail line.
constexpr std::string_view kStatusStarting = "Запуск приложения...";

// substr cuts at the end of the text, so a shorter hash comes back whole and an empty one stays
// empty, which lets or_dash turn it into "-".
std::string first12(std::string_view hash) { return std::string(hash.substr(0, 12)); }
std::string or_dash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

// With the error_code overload, a path that cannot be examined counts as absent instead of
// throwing. In update_if_needed that skips the hash and makes the update required.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A missing key and a value that is not a string both give empty text, so callers need only one
// test for "not provided".
std::string record_text(const JsonObject& release, const char* key) {
  const auto it = release.find(key);
  return it != release.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The `status` of a document without a valid release, for its %r log value.
LogValue status_for_log(const JsonObject& payload) {
  const auto it = payload.find("status");
  if (it == payload.end() || it->is_null()) {
    return std::nullopt;
  }
  if (it->is_string()) {
    return it->get<std::string>();
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    return it->get<double>();
  }
  // Booleans, arrays and objects end up here and are logged as their JSON text.
  return it->dump();
}

// The executable's size for the log; -1 when it cannot be read.
std::int64_t local_size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest unsigned value, so the error code has to be tested
  // before the cast.
  return ec ? -1 : static_cast<std::int64_t>(size);
}

// The file's identity; nullopt when it cannot be had, which only costs the
// installation a second hash.
std::optional<platform::FileIdentity> identity_or_none(const fs::path& path) noexcept {
  try {
    return platform::file_identity(path);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Catches nothing itself: a failed policy check, request, record write or installation leaves as
// an exception. A plain return means that the step was skipped, had no usable release, found the
// executable current, had an optional update declined, or finished the installation.
void update_if_needed(const LauncherConfig& cfg, const UpdateStepParams& params) {
  Logger& logger = params.logger;
  ui_step(params, "Установка соединения...");
  logger.info("Update step started target=%s state=%s version=%s skip_update=%s", params.target_exe,
              params.state_path, params.version_path, cfg.skip_update);
  if (cfg.skip_update) {
    logger.info("Update check skipped by CLI flag");
    ui_step(params, kStatusStarting);
    return;
  }
  const std::string base_url = normalize_base_url(cfg.server_base_url);
  if (base_url.empty()) {
    logger.warning("Update disabled: empty server base URL");
    ui_step(params, kStatusStarting);
    return;
  }
  // One policy serves both the metadata URL and, later, the download URL taken from the answer.
  const UrlPolicy policy{.base_url = base_url,
                         .require_https = cfg.require_https,
                         .allow_cross_host = cfg.allow_cross_host};

  const std::string metadata_url = resolve_metadata_url(base_url, cfg.metadata_path);
  // Has to come before request_json, so that a URL the policy refuses is never contacted.
  validate_url_policy(metadata_url, policy);
  logger.info("Metadata URL policy validation passed: %s", safe_url_for_log(metadata_url));
  ui_step(params, "Проверка последней версии...");
  logger.info("Checking update metadata: %s", safe_url_for_log(metadata_url));
  const JsonObject payload = request_json(metadata_url, cfg.timeout_sec, logger);

  const std::optional<JsonObject> parsed = parse_release_payload(payload);
  if (!parsed) {
    logger.info("No valid release in metadata response (status=%r)", status_for_log(payload));
    ui_step(params, kStatusStarting);
    return;
  }
  // A usable release carries its normalised keys, which is why "version" and "size" are read with
  // at() below, without a test for presence.
  const JsonObject& release = *parsed;

  PendingUpdate update;
  update.release.remote_version = normalize_release_version(release.at("version"));
  update.release.remote_sha = record_text(release, "sha256");
  update.remote_size = release.at("size").get<std::int64_t>();
  update.artifact_type = record_text(release, "artifact_type");
  update.target_filename = record_text(release, "target_filename");
  update.release.target_sha = record_text(release, "target_sha256");
  // These names are references into `update`, so its release must not be moved from or replaced
  // while they are in use.
  const ReleaseOutcome& outcome = update.release;
  const std::string& remote_version = outcome.remote_version;
  const std::string& remote_sha = outcome.remote_sha;
  const std::string& target_sha = outcome.target_sha;
  const std::string download_url = record_text(release, "download_url");
  // The raw form is kept only to notice and log a rewrite. The normalised one is what gets
  // checked, goes into the signed bytes and is downloaded.
  const std::string remote_download_url_raw = resolve_download_url(base_url, download_url);
  const std::string remote_download_url =
      normalize_download_url_for_public_host(base_url, download_url);
  const bool required_update_flag = coerce_bool(release.value("required_update", JsonObject()), false);
  const std::string minimum_supported_version =
      normalize_release_version(release.value("minimum_supported_version", JsonObject()));

  if (remote_download_url != remote_download_url_raw) {
    logger.warning("Metadata download URL was normalized from %s to %s",
                   safe_url_for_log(remote_download_url_raw), safe_url_for_log(remote_download_url));
  }
  validate_url_policy(remote_download_url, policy);
  logger.info("Primary download URL policy validation passed: %s",
              safe_url_for_log(remote_download_url));
  logger.info(
      "Remote release version=%s size=%s sha=%s artifact_type=%s target_filename=%s target_sha=%s "
      "required_update=%s minimum_supported_version=%s",
      or_dash(remote_version), update.remote_size, first12(remote_sha), update.artifact_type,
      update.target_filename, or_dash(first12(target_sha)), required_update_flag,
      or_dash(minimum_supported_version));

  // A size equal to the limit passes: with a limit of 1000, 1000 goes on and 1001 throws. This
  // runs before the up-to-date test, so an oversized release fails the step even when the
  // executable is already current.
  if (update.remote_size > cfg.max_download_bytes) {
    throw RuntimeError("Remote release size exceeds limit: " + std::to_string(update.remote_size) +
                       " > " + std::to_string(cfg.max_download_bytes));
  }

  // Stays empty when there is no executable; the version file is not read then.
  std::string local_version;
  if (file_exists(params.target_exe)) {
    const std::int64_t local_size = local_size_of(params.target_exe);
    logger.info("Local executable exists path=%s size=%s bytes (%s), calculating sha256",
                params.target_exe, local_size, local_size < 0 ? "unknown" : format_bytes(local_size));
    // Taken before the hash: a target still like this at the installation
    // is the file hashed here.
    update.target_identity = identity_or_none(params.target_exe);
    // Read again only when the file changed since its hash was last taken.
    const std::string local_sha =
        to_lower_ascii(cached_file_sha256(params.target_exe, hash_cache_path(params.state_path)));
    logger.info("Local executable sha=%s", first12(local_sha));
    // Normalising trims the line feed that write_version_file puts after the version; without that
    // the equality test below could not match.
    local_version = normalize_release_version(read_text_file(params.version_path));
    logger.info("Local recorded version=%s", or_dash(local_version));

    // The hash the installed executable can be held against. The artifact's own hash serves only
    // for type "exe", where the download is the executable itself; for an archive without
    // target_sha256 nothing is left but the version.
    const std::string strong_remote_hash =
        !target_sha.empty() ? target_sha : (update.artifact_type == "exe" ? remote_sha : "");
    // An empty reason means that an update is needed. Hashes are tried before the version, so a
    // matching file counts as current even when the version file is missing or outdated.
    std::string latest_reason;
    if (!target_sha.empty() && local_sha == target_sha) {
      latest_reason = "target_sha";
    } else if (update.artifact_type == "exe" && local_sha == remote_sha) {
      latest_reason = "artifact_sha";
    } else if (!remote_version.empty() && remote_version == local_version) {
      // No hash matched if this is reached. An archive release 1.4 without target_sha256 and a
      // local 1.4 is current by version alone; with a target_sha256, the same versions still lead
      // to a new download.
      if (strong_remote_hash.empty()) {
        latest_reason = "version_match";
      } else {
        logger.warning(
            "Version file matches remote version but local executable hash differs; forcing "
            "re-download local_sha=%s remote_sha=%s target_sha=%s",
            first12(local_sha), or_dash(first12(remote_sha)), or_dash(first12(target_sha)));
      }
    }
    if (!latest_reason.empty()) {
      logger.info("Executable is up to date reason=%s", latest_reason);
      record_release_outcome(params.state_path, outcome, "already_latest");
      logger.info("State updated (already_latest): %s", params.state_path);
      // Also corrects a version file that disagreed with a matching hash. A release without a
      // version leaves the file as it was.
      if (!remote_version.empty()) {
        write_version_file(params.version_path, remote_version);
        logger.info("Version file updated: %s -> %s", params.version_path, remote_version);
      }
      ui_step(params, "Актуальная версия уже установлена", kStatusStarting, 100);
      return;
    }
  } else {
    logger.info("Local executable does not exist yet: %s", params.target_exe);
  }

  // Trimmed so that a message of blanks counts as none and the built question text is used.
  const std::string custom_update_message = trim(record_text(release, "update_message"));
  // An empty local version has no number runs and is padded with zeros: against a minimum of "1.2"
  // it compares as 0.0 and makes the update required, while a minimum of "0" passes.
  const bool required_due_minimum =
      !minimum_supported_version.empty() &&
      !is_version_at_least(local_version, minimum_supported_version);
  // Without an executable there is no local version to fall back on, so the update is required
  // whatever the release's flag says.
  const bool target_exists = file_exists(params.target_exe);
  update.update_required = required_update_flag || required_due_minimum || !target_exists;

  const std::string prompt_text = build_update_prompt_text({
      .remote_version = remote_version,
      .local_version = local_version,
      .required = update.update_required,
      .minimum_supported_version = minimum_supported_version,
      .custom_message = custom_update_message,
  });
  logger.info(
      "Update policy evaluated update_required=%s required_flag=%s required_due_minimum=%s "
      "local_version=%s minimum_supported_version=%s target_exists=%s",
      update.update_required, required_update_flag, required_due_minimum, or_dash(local_version),
      or_dash(minimum_supported_version), target_exists);

  // Without a usable window an optional update counts as declined, so it takes the branch below
  // and is recorded as skipped.
  const bool user_accepts_update = ask_user_for_update(
      {.ui = params.ui, .required = update.update_required, .prompt_text = prompt_text});
  if (!user_accepts_update) {
    // Written before the throw, so that a refused mandatory update leaves its record too.
    record_declined_update(params.state_path, outcome, update.update_required,
                           minimum_supported_version);
    if (update.update_required) {
      logger.warning("Mandatory update was declined by user");
      throw MandatoryUpdateError("Доступна новая версия ПО. Необходимо обновление.",
                                 "required_update_declined");
    }
    logger.info("Optional update skipped by user; continuing with local executable");
    ui_step(params, "Запуск локальной версии...");
    return;
  }

  // Trimmed because the strict base64 decoder accepts no blanks or line ends. An absent signature
  // becomes empty text, which never verifies.
  const std::string signature_b64 =
      trim(json_text_form(release.value("signature_b64", JsonObject())));
  // Must match the signer's bytes exactly: for version "2.0" and size 1500 that is "2.0", the
  // hash, "1500" and the normalised URL, each ended by a line feed.
  const std::string payload_bytes =
      signature_payload(remote_version, remote_sha, update.remote_size, remote_download_url);
  const bool signature_ok = verify_release_signature(
      {.pubkey_pem = cfg.update_pubkey_pem, .signature_b64 = signature_b64, .payload = payload_bytes});
  // Stops before any download. A missing signature fails here just like a wrong one, since both
  // give false.
  if (cfg.require_signature && !signature_ok) {
    throw RuntimeError("Release signature validation is required but failed");
  }
  // Tested first because signature_ok is false for an empty signature as well, and the log should
  // tell "none" from "not verified".
  if (signature_b64.empty()) {
    logger.info("Release signature is not provided");
  } else if (signature_ok) {
    logger.info("Release signature verification passed");
  } else {
    logger.warning("Release signature is present but could not be verified");
  }

  if (cfg.require_signature) {
    // The signed bytes name this one URL, so a fallback address would not be covered by the
    // signature.
    update.candidates = {remote_download_url};
    logger.info("Signature-required mode enabled: fallback download candidates are disabled");
  } else {
    update.candidates = build_download_candidates(base_url, remote_download_url);
  }
  logger.info("Download candidates prepared count=%s primary=%s", update.candidates.size(),
              safe_url_for_log(update.candidates.front()));
  ui_step(params, "Подготовка к загрузке обновления...");

  // Takes along the identity recorded before the hash, and the candidates in the order they are to
  // be tried.
  download_and_install(cfg, params, update);
}

}  // namespace orlamo
