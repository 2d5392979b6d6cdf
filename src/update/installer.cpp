#include "update/installer.h"

#include <system_error>

#include "platform/errors.h"
#include "records/files.h"
#include "platform/file_io.h"
#include "platform/file_mode.h"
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
  try {
    return capture_current_error()->message();
  } catch (...) {
    return "unknown error";
  }
}

void roll_back(const std::filesystem::path& target_path, const std::filesystem::path& backup_path,
               Logger& logger, const FileRenamer& rename) noexcept {
  try {
    rename(backup_path, target_path);
    logger.warning("Rollback to previous executable completed");
  } catch (...) {
    logger.error("Rollback failed: %s", message_of_current_exception());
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
  const bool has_suffix = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  const std::string stem = has_suffix ? name.substr(0, dot) : name;
  const std::string suffix = has_suffix ? name.substr(dot) : std::string();
  return target_path.parent_path() / platform::path_from_utf8(stem + ".prev" + suffix);
}

bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger) {
  return detail::replace_target_executable(target_path, temp_path, logger, platform::replace_file);
}

bool detail::replace_target_executable(const std::filesystem::path& target_path,
                                const std::filesystem::path& temp_path, Logger& logger,
                                const FileRenamer& rename) {
  std::filesystem::path backup_path;
  bool existed = false;
  try {
    backup_path = backup_path_for(target_path);
    existed = something_exists(target_path);
    logger.info("Replacing executable target=%s existed=%s backup=%s temp=%s", target_path, existed,
                backup_path, temp_path);
    safe_unlink(backup_path);
    // A download or an unpacked file carries no execute bits of its own.
    platform::copy_executable_mode(temp_path, target_path);
    if (existed) rename(target_path, backup_path);
    rename(temp_path, target_path);
    logger.info("Executable replacement completed target=%s", target_path);
    return true;
  } catch (...) {
    logger.error("Failed to replace executable: %s", message_of_current_exception());
  }
  safe_unlink(temp_path);
  if (existed && something_exists(backup_path) && !something_exists(target_path)) {
    roll_back(target_path, backup_path, logger, rename);
  }
  return false;
}

bool install_downloaded_release(const InstallParams& params) {
  if (params.artifact_type == "exe") {
    return replace_target_executable(params.target_path, params.downloaded_path, params.logger);
  }
  const ExtractedRelease extracted = extract_release_archive(ExtractParams{
      .archive_path = params.downloaded_path,
      .artifact_type = params.artifact_type,
      .target_filename = params.target_filename,
      .app_dir = params.app_dir,
      .timeout_sec = params.timeout_sec,
      .seven_zip_path = params.seven_zip_path,
      .logger = params.logger,
  });
  const UnpackFolderRemover remover{extracted.unpack_dir};
  return replace_target_executable(params.target_path, extracted.target_path, params.logger);
}

}  // namespace orlamo
