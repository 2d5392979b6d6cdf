// Removal of what killed runs of this launcher left behind: temporary
// downloads, unpack folders, record temporaries and expired launch token files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"

namespace orlamo {

struct LeftoverFolders {
  std::filesystem::path app_dir;          // temporary downloads, unpack folders, record temporaries
  std::vector<std::string> record_names;  // records in app_dir whose temporaries count
  std::filesystem::path runtime_dir;      // launch token files and their temporaries
};

// Lists each folder once and removes only entries named by this launcher's own
// patterns that no launcher holds now (platform::PathLock): a launcher running
// at the same moment keeps its files. Launch token files go only once their
// token has expired. Logs each removal at INFO. Never throws.
void remove_leftovers(const LeftoverFolders& folders, Logger& logger) noexcept;

}  // namespace orlamo
