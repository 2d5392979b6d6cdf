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
  std::int64_t max_extract_bytes = 0;     // bytes an extraction may write at most
  std::string target_sha256;              // what the new executable must hash to; empty: not pinned
  Logger& logger;
};

// True when the new executable is in place, false when the replacement failed
// (rolled back where possible). Throws the extraction's error unchanged when an
// archive cannot be unpacked or holds no suitable file, and RuntimeError
// "Installed executable sha256 mismatch" when the chosen file fails
// `target_sha256`; in both cases nothing was replaced. The unpack folder is
// gone when this returns or throws; the download of an archive stays.
bool install_downloaded_release(const InstallParams& params);

// Puts `temp_path` in place of `target_path` without a moment in which the
// target is missing: the previous executable first gets the backup name as a
// second name (or a copy), then one rename replaces the target, then the
// folder is flushed. On POSIX the new file gets the permission bits of the file
// it replaces, or 0755. False when a step failed: the new file is then deleted,
// the target is unchanged and the backup made by this attempt is removed.
// Never throws for a failed file operation.
bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger);

// A file operation on two paths (from, to); throws on failure.
using FilePairStep =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
// A file operation on one path; throws on failure.
using FileStep = std::function<void(const std::filesystem::path& path)>;

namespace detail {
// The file operations of a replacement. Tests swap one for a failing one
// where the file system would not fail.
struct ReplaceSteps {
  FilePairStep make_backup;  // adds the backup name, the target staying in place
  FilePairStep rename;       // moves the new file over the target
  FileStep remove_backup;    // takes back this attempt's backup
  FileStep sync_folder;      // makes the renames durable
};
// The steps that replace_target_executable uses.
ReplaceSteps platform_replace_steps();

bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger,
                               const ReplaceSteps& steps);
}  // namespace detail

// The backup beside `target_path`: stem + ".prev" + suffix, where the suffix
// starts at the last "." unless that dot is the name's first or last character
// ("Tresk.exe" -> "Tresk.prev.exe", "Tresk" -> "Tresk.prev").
std::filesystem::path backup_path_for(const std::filesystem::path& target_path);

}  // namespace orlamo
