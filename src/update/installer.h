// Puts a verified release in place of the installed executable: directly for a
// plain executable, or out of a zip or 7z archive, with a backup beside the
// target and a roll-back when the replacement fails half-way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "log/log.h"

namespace orlamo {

struct InstallParams {
  std::filesystem::path target_path;      // the installed executable
  std::filesystem::path downloaded_path;  // the verified download
  std::string artifact_type;              // "exe", "zip" or "7z"
  std::string target_filename;            // the file to take from an archive
  std::filesystem::path app_dir;          // where the unpack folder goes
  std::int64_t timeout_sec = 12;          // decides the 7-Zip time limit
  std::string seven_zip_path;             // configured 7-Zip program, may be empty
  Logger& logger;
};

// True when the new executable is in place, false when the replacement failed
// (rolled back where possible). Throws the extraction's error unchanged when an
// archive cannot be unpacked or holds no suitable file. The unpack folder is
// gone when this returns or throws; the download of an archive stays.
bool install_downloaded_release(const InstallParams& params);

// Moves `temp_path` to `target_path`, keeping the previous executable as the
// backup (see backup_path_for). On POSIX the new file gets the permission bits
// of the file it replaces, or 0755. False when a step failed: the new file is
// then deleted and the previous executable restored when it was already moved
// away. Never throws for a failed file operation.
bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger);

// Moves a file to a new name, replacing a file there; throws on failure.
using FileRenamer =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

namespace detail {
// replace_target_executable with the renames done by `rename`, so that tests
// can make a rename fail where the file system would not.
bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger,
                               const FileRenamer& rename);
}  // namespace detail

// The backup beside `target_path`: stem + ".prev" + suffix, where the suffix
// starts at the last "." unless that dot is the name's first or last character
// ("Tresk.exe" -> "Tresk.prev.exe", "Tresk" -> "Tresk.prev").
std::filesystem::path backup_path_for(const std::filesystem::path& target_path);

}  // namespace orlamo
