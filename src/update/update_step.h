// The update step: is the installed executable current, and if not, ask,
// verify, download, install and record.
#pragma once

#include <filesystem>

#include "log/log.h"
#include "config/settings.h"
#include "ui/status_window.h"

namespace orlamo {

// Everything the update step needs besides the settings record. The caller
// owns the logger and the window; `ui` may be null (no window at all).
struct UpdateStepParams {
  std::filesystem::path app_dir;       // download and unpack folder
  std::filesystem::path target_exe;    // the application executable
  std::filesystem::path state_path;    // the state record file
  std::filesystem::path version_path;  // the version file
  Logger& logger;
  StatusWindow* ui = nullptr;
};

// One update check against the server. Returns on every normal outcome
// (skipped, updating off, no valid release, current, optional update declined,
// installed) and throws on every failure: MandatoryUpdateError when a required
// update was declined or could not be installed for a reason other than an
// unreachable network, another error kind otherwise. Never leaves its
// temporary download behind.
void update_if_needed(const LauncherConfig& cfg, const UpdateStepParams& params);

}  // namespace orlamo
