// The update step's records: the state record outcomes and the version file.
#include "update/update_records.h"

#include "records/files.h"
#include "config/settings.h"

namespace orlamo {
namespace {

// Shared by both recorders, so current_version names the release that was checked, after a
// declined update too.
JsonObject outcome_entries(const ReleaseOutcome& release) {
  JsonObject entries = JsonObject::object();
  entries["last_check_utc"] = utc_now_iso();
  entries["current_version"] = release.remote_version;
  // The executable's own hash wins when the release gives one; otherwise the artifact's hash is
  // stored, so with both empty the entry is an empty string.
  entries["current_sha256"] = release.target_sha.empty() ? release.remote_sha : release.target_sha;
  return entries;
}

}  // namespace

void record_release_outcome(const std::filesystem::path& state_path, const ReleaseOutcome& release,
                            std::string_view result) {
  JsonObject entries = outcome_entries(release);
  entries["last_result"] = std::string(result);
  merge_state_record(state_path, entries);
}

void record_declined_update(const std::filesystem::path& state_path, const ReleaseOutcome& release,
                            bool update_required, const std::string& minimum_supported_version) {
  JsonObject entries = outcome_entries(release);
  entries["required_update"] = update_required;
  entries["minimum_supported_version"] = minimum_supported_version;
  // The required text equals the reason update_if_needed puts into its MandatoryUpdateError, so
  // the two must change together.
  entries["last_result"] = update_required ? "required_update_declined" : "optional_update_skipped";
  merge_state_record(state_path, entries);
}

void write_version_file(const std::filesystem::path& version_path, std::string_view remote_version) {
  std::string text(remote_version);
  // update_if_needed reads this file back through normalize_release_version before comparing it
  // with the release's version.
  text += '\n';
  write_text_file_atomic(version_path, text);
}

}  // namespace orlamo
