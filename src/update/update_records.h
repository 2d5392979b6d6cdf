// The update step's records: the state record outcomes and the version file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orlamo {

// The values every outcome record carries.
struct ReleaseOutcome {
  std::string remote_version;
  std::string remote_sha;
  std::string target_sha;
};

// "already_latest" or "updated": last_check_utc, current_version,
// current_sha256 and last_result merged into the state record. Throws when the
// write fails.
void record_release_outcome(const std::filesystem::path& state_path, const ReleaseOutcome& release,
                            std::string_view result);

// A declined update: the outcome keys plus required_update and
// minimum_supported_version, with "required_update_declined" or
// "optional_update_skipped". Throws when the write fails.
void record_declined_update(const std::filesystem::path& state_path, const ReleaseOutcome& release,
                            bool update_required, const std::string& minimum_supported_version);

// The version file: `remote_version` and a line feed, encrypted, atomic.
// Throws when the write fails.
void write_version_file(const std::filesystem::path& version_path, std::string_view remote_version);

}  // namespace orlamo
