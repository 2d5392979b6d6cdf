// Permission bits that make a replaced executable startable.
#pragma once

#include <filesystem>

namespace orlamo::platform {

// Gives `file` the permission bits of whatever `like` names (following links),
// or rwxr-xr-x when nothing exists there. Does nothing where files carry no
// such bits. Throws OSError when `file` cannot be changed.
void copy_executable_mode(const std::filesystem::path& file, const std::filesystem::path& like);

}  // namespace orlamo::platform
