// Puts a verified release in place of the installed executable: directly for a
// plain executable, or out of a zip or 7z archive, with a backup beside the
// target and a roll-back when the replacement fails half-way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "log/log.h"
#include "platform/file_identity.h"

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
  std::string downloaded_sha256;  // the download's checked SHA-256; empty: hashed when needed
  // The target as the update step saw it before hashing it; nullopt when it
  // was missing or not looked at. A target still like this is not read again.
  std::optional<platform::FileIdentity> target_identity;
  Logger& logger;
};

// True when the new executable is in place, false when the replacement failed
// (the target then unchanged). When the target already is the new executable
// (another launcher in the same folder installed the same release meanwhile),
// nothing is replaced and the result is true. Throws the extraction's error
// unchanged when an archive cannot be unpacked or holds no suitable file, and
// RuntimeError "Installed executable sha256 mismatch" when the chosen file
// fails `target_sha256`; in both cases nothing was replaced. The unpack folder
// is gone when this returns or throws; the download of an archive stays.
bool install_downloaded_release(const InstallParams& params);

// Whether the target already is the file that would replace it; asked only
// when a target exists, while the replacement is held. Throws on failure.
using InPlaceTest = std::function<bool(const std::filesystem::path& target)>;

// Puts `temp_path` in place of `target_path` without a moment in which the
// target is missing, one replacement in the folder at a time (launchers in the
// same folder wait for each other): the new file is flushed to disk, the
// previous executable gets a second name (or a flushed copy) under a held
// temporary name, one rename replaces the target, the temporary name replaces
// the backup, and the folder is flushed. An older backup goes only once the
// new one is complete and the new file is in place. On POSIX the new file gets
// the permission bits of the file it replaces, or 0755. When
// `already_in_place` (may be empty) answers true, nothing is replaced, the new
// file is deleted and the result is true. False when a step before the
// replacing rename failed: the new file is then deleted and the target and the
// older backup are unchanged. Never throws for a failed file operation.
bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger,
                               const InPlaceTest& already_in_place = {});

// A file operation on two paths (from, to); throws on failure.
using FilePairStep =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;
// A file operation on one path; throws on failure.
using FileStep = std::function<void(const std::filesystem::path& path)>;

namespace detail {
// The file operations of a replacement. Tests swap one for a failing one
// where the file system would not fail.
struct ReplaceSteps {
  FileStep check_replaceable;  // fails when the target cannot lose its name now
  FileStep flush_file;         // forces the new file's data to disk
  FilePairStep make_backup;    // adds a second name, the target staying in place
  FilePairStep rename;         // moves the new file over the target
  FilePairStep keep_backup;    // moves this attempt's backup over the backup name
  FileStep remove_backup;      // takes back this attempt's backup
  FileStep sync_folder;        // makes the renames durable
};
// The steps that replace_target_executable uses.
ReplaceSteps platform_replace_steps();

bool replace_target_executable(const std::filesystem::path& target_path,
                               const std::filesystem::path& temp_path, Logger& logger,
                               const ReplaceSteps& steps, const InPlaceTest& already_in_place = {});
}  // namespace detail

// The backup beside `target_path`: stem + ".prev" + suffix, where the suffix
// starts at the last "." unless that dot is the name's first or last character
// ("Tresk.exe" -> "Tresk.prev.exe", "Tresk" -> "Tresk.prev").
std::filesystem::path backup_path_for(const std::filesystem::path& target_path);

}  // namespace orlamo
