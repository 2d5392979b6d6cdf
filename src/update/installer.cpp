/*
 * Swaps a new executable in for the installed one, taking it straight from the download or out of
 * an unpacked archive. The hash pin is checked on the exact file that will be moved, before the
 * target is touched. The replacement then runs as a fixed sequence: clear the old backup, set the
 * mode, make the backup, rename, flush the folder. The file operations that tests need to fail
 * come in as a set of functions. Failures up to the rename are undone and reported as false, while
 * unpacking and hash failures are thrown.
 */
#include "update/installer.h"

#include <system_error>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/file_mode.h"
#include "records/files.h"
#include "text/text.h"
#include "update/archive.h"
#include "platform/utf8_path.h"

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

// The target never left its place: taking back this attempt's backup is all
// that a failed replacement has to undo.
void roll_back(const std::filesystem::path& backup_path, Logger& logger,
               const FileStep& remove_backup) noexcept {
  try {
    remove_backup(backup_path);
    logger.warning("Rollback to previous executable completed");
  } catch (...) {
    // A failed roll-back is only logged: the caller is already handling the first failure and
    // still has to return false.
    logger.error("Rollback failed: %s", message_of_current_exception());
  }
}

void remove_or_throw(const std::filesystem::path& path) {
  std::error_code error;
  // A file that is already gone is no error here, since remove reports it through its return
  // value.
  std::filesystem::remove(path, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(path));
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
      .make_backup = platform::link_or_copy_file,
      .rename = platform::replace_file,
      .remove_backup = remove_or_throw,
      .sync_folder = platform::sync_folder,
  };
}

bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger) {
  return detail::replace_target_executable(target_path, temp_path, logger,
                                           detail::platform_replace_steps());
}

bool detail::replace_target_executable(const std::filesystem::path& target_path,
                                       const std::filesystem::path& temp_path, Logger& logger,
                                       const ReplaceSteps& steps) {
  std::filesystem::path backup_path;
  // Set only after the backup step has returned, so a roll-back never runs for a first install or
  // for a failure before the backup.
  bool made_backup = false;
  try {
    backup_path = backup_path_for(target_path);
    const bool existed = something_exists(target_path);
    logger.info("Replacing executable target=%s existed=%s backup=%s temp=%s", target_path, existed,
                backup_path, temp_path);
    // The backup of an earlier update must free its name first, because a hard link cannot be
    // created over an existing file.
    safe_unlink(backup_path);
    // A download or an unpacked file carries no execute bits of its own.
    platform::copy_executable_mode(temp_path, target_path);
    if (existed) {
      steps.make_backup(target_path, backup_path);
      made_backup = true;
    }
    // The point of no return: up to here the target is still the old file, and after it only the
    // flush and a log line remain.
    steps.rename(temp_path, target_path);
  } catch (...) {
    logger.error("Failed to replace executable: %s", message_of_current_exception());
    // For a plain executable this deletes the download itself, so another attempt needs a new
    // download.
    safe_unlink(temp_path);
    if (made_backup) roll_back(backup_path, logger, steps.remove_backup);
    return false;
  }
  // This stays outside the try block: a failure handled there would remove the backup and report
  // false although the new executable is already in place.
  sync_folder_or_warn(target_path.parent_path(), logger, steps.sync_folder);
  logger.info("Executable replacement completed target=%s", target_path);
  return true;
}

bool install_downloaded_release(const InstallParams& params) {
  if (params.artifact_type == "exe") {
    check_pinned_hash(params.downloaded_path, params.target_sha256);
    return replace_target_executable(params.target_path, params.downloaded_path, params.logger);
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
  // Declared after `extracted` and so destroyed before it: the folder is deleted while the hold
  // still keeps other launchers away. If extraction throws, this object does not exist yet and the
  // extraction has cleaned up itself.
  const UnpackFolderRemover remover{extracted.unpack_dir};
  // The pin belongs to the executable inside the archive, not to the archive.
  check_pinned_hash(extracted.target_path, params.target_sha256);
  return replace_target_executable(params.target_path, extracted.target_path, params.logger);
}

}  // namespace orlamo
