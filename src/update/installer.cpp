#include "update/installer.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/file_mode.h"
#include "platform/path_lock.h"
#include "platform/utf8_path.h"
#include "records/files.h"
#include "records/random_names.h"
#include "text/text.h"
#include "update/archive.h"

namespace orlamo {

namespace {

// Anything at all under the path, a dangling link included.
bool something_exists(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string message_of_current_exception() noexcept {
  // Call this only from a catch block. Capturing the error or building its text may throw as well,
  // and the inner handler keeps that from leaving a noexcept function.
  try {
    return capture_current_error()->message();
  } catch (...) {
    return "unknown error";
  }
}

// The backup of a failed attempt goes again; the target itself never moved.
void take_back(const std::filesystem::path& backup_temp, Logger& logger,
               const FileStep& remove_backup) noexcept {
  try {
    remove_backup(backup_temp);
    logger.warning("Rollback to previous executable completed");
  } catch (...) {
    logger.warning("Backup of the failed attempt not removed: %s", message_of_current_exception());
  }
}

void remove_or_throw(const std::filesystem::path& path) {
  std::error_code error;
  // A file that is already gone is no error here, since remove reports it through its return
  // value.
  std::filesystem::remove(path, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(path));
}

// One replacement in the folder at a time: a second launcher waits here
// until the first has put its file in place, then finds it there. A folder
// that cannot be held at all (a link, say) is replaced in unheld, as a lone
// launcher would.
std::optional<platform::PathLock> hold_folder(const std::filesystem::path& folder,
                                              Logger& logger) {
  if (std::optional<platform::PathLock> hold = platform::PathLock::try_acquire(folder)) {
    return hold;
  }
  logger.info("Waiting for another replacement in the folder to finish: %s", folder);
  try {
    if (std::optional<platform::PathLock> hold = platform::PathLock::acquire(folder)) {
      return hold;
    }
  } catch (...) {
    logger.warning("Replacing without a hold on the folder: %s", message_of_current_exception());
  }
  return std::nullopt;
}

// This attempt's backup under a temporary name beside the backup, held so
// that another launcher's sweep leaves it alone.
struct BackupTemp {
  std::filesystem::path path;
  platform::PathLock hold;
};

BackupTemp make_backup_temp(const std::filesystem::path& target_path,
                            const std::filesystem::path& backup_path,
                            const FilePairStep& make_backup) {
  constexpr int kAttempts = 100;
  const std::string base = platform::path_to_utf8(backup_path.filename());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::filesystem::path temp =
        backup_path.parent_path() /
        platform::path_from_utf8(base + "." + random_name_part() + ".tmp");
    try {
      make_backup(target_path, temp);
    } catch (const OSError& error) {
      if (error.errno_value() == EEXIST) continue;  // a name never reused
      throw;
    }
    try {
      // A sweep that came between the link and the hold took it: another name.
      if (std::optional<platform::PathLock> hold = platform::PathLock::acquire(temp)) {
        return {temp, std::move(*hold)};
      }
    } catch (...) {
      safe_unlink(temp);
      throw;
    }
  }
  throw OSError::from_errno(EEXIST, platform::path_to_utf8(backup_path) + ".*.tmp");
}

// The new file is in place: the complete backup takes the backup name, or,
// failing that, the older backup stays and the replacement still counts.
void keep_backup(const BackupTemp& backup, const std::filesystem::path& backup_path, Logger& logger,
                 const FilePairStep& keep) noexcept {
  try {
    keep(backup.path, backup_path);
  } catch (...) {
    logger.warning("Backup of the previous executable not kept: %s",
                   message_of_current_exception());
    safe_unlink(backup.path);
  }
}

// A failed flush does not undo a finished replacement: the new file is in
// place and stays there.
void sync_folder_or_warn(const std::filesystem::path& folder, Logger& logger,
                         const FileStep& sync_folder) noexcept {
  try {
    sync_folder(folder);
  } catch (...) {
    logger.warning("Folder flush after executable replacement failed: %s",
                   message_of_current_exception());
  }
}

void check_pinned_hash(const std::filesystem::path& chosen, const std::string& target_sha256) {
  if (target_sha256.empty()) return;
  // Only the computed hash is lower-cased, so the pin has to arrive in lower case to match.
  if (to_lower_ascii(file_sha256(chosen)) != target_sha256) {
    throw RuntimeError("Installed executable sha256 mismatch");
  }
}

// Whether `target` already is `chosen`, the file that would replace it: so it
// is when another launcher installed the same release after this one looked.
// A target that still has the identity the update step saw is the file it
// found not current, and is not read again, where identities follow every
// write; one that cannot be read is not the release.
bool is_already_installed(const InstallParams& params, const std::filesystem::path& chosen,
                          const std::filesystem::path& target) {
  std::string target_sha;
  try {
    if (params.target_identity && params.target_identity->tracks_every_write &&
        *params.target_identity == platform::file_identity(target)) {
      return false;
    }
    target_sha = to_lower_ascii(file_sha256(target));
  } catch (const OSError&) {
    return false;
  }
  // The chosen file passed check_pinned_hash, and an "exe" download is the
  // chosen file itself.
  std::string chosen_sha = params.target_sha256;
  if (chosen_sha.empty() && params.artifact_type == "exe") chosen_sha = params.downloaded_sha256;
  if (chosen_sha.empty()) chosen_sha = file_sha256(chosen);
  return target_sha == to_lower_ascii(chosen_sha);
}

// Removes the unpack folder with whatever is left in it, on every way out.
struct UnpackFolderRemover {
  std::filesystem::path dir;
  ~UnpackFolderRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

std::filesystem::path backup_path_for(const std::filesystem::path& target_path) {
  const std::string name = platform::path_to_utf8(target_path.filename());
  const std::size_t dot = name.rfind('.');
  // A dot at either end starts no suffix: ".config" becomes ".config.prev". With several dots the
  // last one counts, so "app.v2.exe" becomes "app.v2.prev.exe".
  const bool has_suffix = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  const std::string stem = has_suffix ? name.substr(0, dot) : name;
  const std::string suffix = has_suffix ? name.substr(dot) : std::string();
  return target_path.parent_path() / platform::path_from_utf8(stem + ".prev" + suffix);
}

detail::ReplaceSteps detail::platform_replace_steps() {
  return ReplaceSteps{
      .check_replaceable = platform::check_replaceable,
      .flush_file = platform::sync_file,
      .make_backup = platform::link_or_copy_file,
      .rename = platform::replace_file,
      .keep_backup = platform::replace_file,
      .remove_backup = remove_or_throw,
      .sync_folder = platform::sync_folder,
  };
}

bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger,
                               const InPlaceTest& already_in_place) {
  return detail::replace_target_executable(target_path, temp_path, logger,
                                           detail::platform_replace_steps(), already_in_place);
}

bool detail::replace_target_executable(const std::filesystem::path& target_path,
                                       const std::filesystem::path& temp_path, Logger& logger,
                                       const ReplaceSteps& steps,
                                       const InPlaceTest& already_in_place) {
  const std::filesystem::path folder =
      target_path.has_parent_path() ? target_path.parent_path() : std::filesystem::path(".");
  std::filesystem::path backup_path;
  std::optional<platform::PathLock> folder_hold;
  std::optional<BackupTemp> backup;
  try {
    backup_path = backup_path_for(target_path);
    folder_hold = hold_folder(folder, logger);
    const bool existed = something_exists(target_path);
    logger.info("Replacing executable target=%s existed=%s backup=%s temp=%s", target_path, existed,
                backup_path, temp_path);
    if (existed && already_in_place && already_in_place(target_path)) {
      safe_unlink(temp_path);
      logger.info("Executable already in place, not replaced again target=%s", target_path);
      return true;
    }
    // A locked target is found out before it gets a name that could not be
    // taken back.
    if (existed) steps.check_replaceable(target_path);
    // A download or an unpacked file carries no execute bits of its own.
    platform::copy_executable_mode(temp_path, target_path);
    // Renamed into place unflushed, the file could read empty after a power
    // loss that keeps the rename.
    steps.flush_file(temp_path);
    if (existed) backup = make_backup_temp(target_path, backup_path, steps.make_backup);
    steps.rename(temp_path, target_path);
  } catch (...) {
    logger.error("Failed to replace executable: %s", message_of_current_exception());
    safe_unlink(temp_path);
    if (backup) take_back(backup->path, logger, steps.remove_backup);
    return false;
  }
  if (backup) {
    keep_backup(*backup, backup_path, logger, steps.keep_backup);
  } else {
    // A backup of some earlier executable says nothing about this one.
    safe_unlink(backup_path);
  }
  sync_folder_or_warn(folder, logger, steps.sync_folder);
  logger.info("Executable replacement completed target=%s", target_path);
  return true;
}

bool install_downloaded_release(const InstallParams& params) {
  if (params.artifact_type == "exe") {
    check_pinned_hash(params.downloaded_path, params.target_sha256);
    return replace_target_executable(params.target_path, params.downloaded_path, params.logger,
                                     [&](const std::filesystem::path& target) {
                                       return is_already_installed(params, params.downloaded_path,
                                                                   target);
                                     });
  }
  const ExtractedRelease extracted = extract_release_archive(ExtractParams{
      .archive_path = params.downloaded_path,
      .artifact_type = params.artifact_type,
      .target_filename = params.target_filename,
      .app_dir = params.app_dir,
      .timeout_sec = params.timeout_sec,
      .seven_zip_path = params.seven_zip_path,
      .max_bytes = params.max_extract_bytes,
      .logger = params.logger,
  });
  const UnpackFolderRemover remover{extracted.unpack_dir};
  check_pinned_hash(extracted.target_path, params.target_sha256);
  return replace_target_executable(params.target_path, extracted.target_path, params.logger,
                                   [&](const std::filesystem::path& target) {
                                     return is_already_installed(params, extracted.target_path,
                                                                 target);
                                   });
}

}  // namespace orlamo
