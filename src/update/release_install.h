// The second half of the update step: download over the candidates, checks,
// installation and records, with the temporary download always removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "platform/file_identity.h"
#include "update/update_records.h"
#include "update/update_step.h"

namespace orlamo {

// What the first half decided about the release to install.
struct PendingUpdate {
  ReleaseOutcome release;  // version, sha256 and target_sha256
  std::int64_t remote_size = 0;
  std::string artifact_type;
  std::string target_filename;
  bool update_required = false;
  std::vector<std::string> candidates;  // primary URL first
  // The executable as the step saw it before hashing it; nullopt when it was
  // missing or could not be looked at.
  std::optional<platform::FileIdentity> target_identity;
};

// Shows a status line on the step's window, when it has one.
void ui_step(const UpdateStepParams& params, std::string_view text, std::string_view detail = {},
             std::optional<double> percent = std::nullopt) noexcept;

// Downloads the release from the first candidate that works, checks its size
// and SHA-256, installs it and records "updated" and the version. Throws
// MandatoryUpdateError for a required update that failed for a reason other
// than an unreachable network, the failure itself otherwise.
void download_and_install(const LauncherConfig& cfg, const UpdateStepParams& params,
                          const PendingUpdate& update);

}  // namespace orlamo
