#include "platform/file_mode.h"

namespace orlamo::platform {

// Windows starts any file with a program's contents: there are no bits to copy.
void copy_executable_mode(const std::filesystem::path&, const std::filesystem::path&) {}

}  // namespace orlamo::platform
