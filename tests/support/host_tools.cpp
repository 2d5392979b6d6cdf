/*
 * Stores paths as UTF-8 text, flagged apart from plain text.
 */
#include "support/host_tools.h"

#include "platform/utf8_path.h"

namespace orlamo::test {

HostArg::HostArg(const std::filesystem::path& path) : text(platform::path_to_utf8(path)), is_path(true) {}

}  // namespace orlamo::test
