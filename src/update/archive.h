// Archive releases: unpacking a zip or 7z archive into a fresh folder in the
// application folder, finding the 7-Zip program, and choosing the executable
// inside the unpacked tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/path_lock.h"

namespace orlamo {

struct ExtractParams {
  std::filesystem::path archive_path;
  std::string artifact_type;    // "zip" or "7z"; anything else is rejected
  std::string target_filename;  // the executable's name inside the archive
  std::filesystem::path app_dir;
  std::int64_t timeout_sec = 12;  // the 7-Zip limit is max(30, 10 x this) seconds
  std::string seven_zip_path;     // configured 7-Zip program, may be empty
  std::int64_t max_bytes = 0;     // the most bytes the extraction may write
  Logger& logger;
};

struct ExtractedRelease {
  std::filesystem::path target_path;  // the chosen file inside unpack_dir
  std::filesystem::path unpack_dir;   // "Tresk.unpack.<8 chars>"; the caller removes it
  // Keeps the leftover sweep of another launcher away from unpack_dir; release
  // it only after the folder is removed.
  platform::PathLock hold;
};

// Unpacks the archive into a new, exclusively created and held folder in
// `app_dir` and picks the target file. Throws OSError when the folder cannot be
// created; after that every failure removes the folder first and is thrown
// unchanged: RuntimeError (7-Zip missing or failing, unsupported type, no
// target, more than `max_bytes` written), TimeoutExpired, BadZipFile,
// ValueError (an empty entry name), OSError.
ExtractedRelease extract_release_archive(const ExtractParams& params);

// Whether `name` is what extract_release_archive names its unpack folders.
bool is_unpack_folder_name(std::string_view name) noexcept;

// The first existing 7-Zip candidate (configured path, DEFAULT_7Z_PATH, the
// copies beside the launcher and in its "tools" folder, "7z"/"7za"/"7zr" on
// PATH, the standard Windows install folders), trimmed and with surrounding
// double quotes removed; nullopt when none exists.
std::optional<std::string> find_7z_executable(const std::filesystem::path& app_dir,
                                               std::string_view cfg_7z_path);

// The file named like the last component of `target_filename` (without regard
// to case) with the shortest path below `root_dir`; failing that, the only
// ".exe" file of the tree when the wanted name ends in ".exe". Only regular
// files count. nullopt when nothing fits.
std::optional<std::filesystem::path> pick_extracted_target(const std::filesystem::path& root_dir,
                                                            std::string_view target_filename);

// Building blocks, exposed for their tests.
namespace detail {
// The 7-Zip time limit: max(30, 10 x timeout_sec) seconds.
std::int64_t seven_zip_time_limit_sec(std::int64_t timeout_sec) noexcept;

// The relative path an entry stored as `raw_name` is written to, as cleaned
// components ("../x.exe" -> {"x.exe"}, "C:\tools\x.exe" -> {"tools", "x.exe"});
// empty when nothing is left.
std::vector<std::string> clean_zip_entry_name(std::string_view raw_name);

// The failure of an extraction that would write more than `max_bytes`.
RuntimeError extraction_limit_error(std::int64_t max_bytes);
}  // namespace detail

// Writes every entry of the zip archive below `dest_dir` as a folder or a
// regular file (symbolic link entries become regular files holding the stored
// link text), counting the bytes as they are written. Throws BadZipFile for a
// file that is no zip archive or a CRC failure, ValueError "Empty filename."
// for a file entry with nothing left of its name, RuntimeError (the limit
// error) before more than `max_bytes` would be written, OSError for
// file-system failures, RuntimeError for other reader failures.
void extract_zip_archive(const std::filesystem::path& archive_path,
                         const std::filesystem::path& dest_dir, std::int64_t max_bytes);

// Lists the archive with the program (at most 10 s) and fails when an
// answered listing adds its entries up to more than `max_bytes`; a listing
// that fails is only logged at DEBUG. Then runs [program, "x", "-y",
// "-o<dest_dir>", archive] in `working_dir` for at most `limit`, and stops the
// program's whole tree as soon as `dest_dir` holds more than `max_bytes`.
// Throws TimeoutExpired (tree killed), RuntimeError for an exit code other
// than 0 (with the end of the output) or for the limit, OSError when it cannot
// be started.
void run_7z_extraction(const std::string& program, const std::filesystem::path& archive_path,
                       const std::filesystem::path& dest_dir,
                       const std::filesystem::path& working_dir, std::chrono::seconds limit,
                       std::int64_t max_bytes, Logger& logger);

}  // namespace orlamo
