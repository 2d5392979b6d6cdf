#include "update/archive.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/errors.h"
#include "platform/saturating_time.h"
#include "records/random_names.h"
#include "platform/utf8_path.h"
#include "text/quoted_literal.h"

namespace orlamo {

namespace {

constexpr std::string_view kUnpackPrefix = "Tresk.unpack.";

// A new folder "Tresk.unpack.<random>" in `app_dir`, held for its whole life;
// a name that exists is never reused.
std::pair<std::filesystem::path, platform::PathLock> create_unpack_dir(
    const std::filesystem::path& app_dir) {
  constexpr int kAttempts = 100;
  std::error_code error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = app_dir / (std::string(kUnpackPrefix) + random_name_part());
    // create_directory returns true only when this call made the folder; one that already exists
    // gives false without an error, and the next name is tried.
    if (std::filesystem::create_directory(candidate, error)) {
      // Another launcher's sweep may take the new folder before the hold is
      // there; then it is gone and another name is drawn.
      if (std::optional<platform::PathLock> hold = platform::PathLock::acquire(candidate)) {
        return {std::move(candidate), std::move(*hold)};
      }
      continue;
    }
    // A name taken by something other than a folder can surface as file_exists and costs one
    // attempt. Other errors, such as a missing parent or no permission, would repeat for each
    // name, so they end the loop at once.
    if (error && error != std::errc::file_exists) {
      throw OSError::from_error_code(error, platform::path_to_utf8(candidate));
    }
  }
  throw OSError::from_error_code(std::make_error_code(std::errc::file_exists),
                                 platform::path_to_utf8(app_dir / "Tresk.unpack.*"));
}

void remove_tree_quietly(const std::filesystem::path& dir) noexcept {
  // The error is dropped because this runs while another exception is being handled, and that one
  // has to reach the caller.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void unpack_into(const ExtractParams& params, const std::filesystem::path& unpack_dir) {
  if (params.artifact_type == "zip") {
    extract_zip_archive(params.archive_path, unpack_dir, params.max_bytes);
  } else if (params.artifact_type == "7z") {
    const std::optional<std::string> program =
        find_7z_executable(params.app_dir, params.seven_zip_path);
    if (!program) {
      throw RuntimeError(
          "7z extractor not found; set TRESKAPP_7Z_PATH or place 7zr.exe near start.exe");
    }
    run_7z_extraction(*program, params.archive_path, unpack_dir, params.app_dir,
                      std::chrono::seconds(detail::seven_zip_time_limit_sec(params.timeout_sec)),
                      params.max_bytes, params.logger);
  } else {
    throw RuntimeError("Unsupported artifact type: " + quoted_literal(params.artifact_type));
  }
}

}  // namespace

std::int64_t detail::seven_zip_time_limit_sec(std::int64_t timeout_sec) noexcept {
  constexpr std::int64_t kMinimum = 30;
  // A timeout of 12 gives 120 seconds; 2 gives 20, which is raised to 30, as are zero and negative
  // values.
  return std::max(kMinimum, platform::saturating_multiply(timeout_sec, 10));
}

RuntimeError detail::extraction_limit_error(std::int64_t max_bytes) {
  return RuntimeError("Extracted files exceed configured limit: " + std::to_string(max_bytes) +
                      " bytes");
}

bool is_unpack_folder_name(std::string_view name) noexcept {
  // The prefix test comes first, so substr never starts past the end. The rest must match too,
  // because a match lets the leftover sweep delete the folder.
  return name.starts_with(kUnpackPrefix) && is_random_name_part(name.substr(kUnpackPrefix.size()));
}

ExtractedRelease extract_release_archive(const ExtractParams& params) {
  auto [unpack_dir, hold] = create_unpack_dir(params.app_dir);
  params.logger.info("Extracting release archive type=%s archive=%s unpack_dir=%s",
                     params.artifact_type, params.archive_path, unpack_dir);
  try {
    unpack_into(params, unpack_dir);
    std::optional<std::filesystem::path> target =
        pick_extracted_target(unpack_dir, params.target_filename);
    if (!target) throw RuntimeError("Target file not found in archive: " + params.target_filename);
    params.logger.info("Archive extraction resolved target=%s", *target);
    // Moving the hold into the result keeps the folder locked without a gap until the caller lets
    // it go.
    return ExtractedRelease{*target, unpack_dir, std::move(hold)};
  } catch (...) {
    // The hold is still owned here, so the tree is removed while it is locked.
    remove_tree_quietly(unpack_dir);
    throw;
  }
}

}  // namespace orlamo
