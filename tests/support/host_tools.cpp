#include "support/host_tools.h"

#include "support/path_text.h"

namespace orlamo::test {

HostArg::HostArg(const std::filesystem::path& path) : text(utf8_text(path)), is_path(true) {}

}  // namespace orlamo::test
