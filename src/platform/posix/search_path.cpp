/*
 * Looks a bare program name up in PATH and returns the first match in an absolute folder. A name
 * with a slash, an unset PATH and any exception all give nullopt.
 */
#include "platform/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orlamo::platform {

std::optional<std::filesystem::path> find_on_search_path(std::string_view name) noexcept {
  try {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* raw = std::getenv("PATH");
    if (raw == nullptr) return std::nullopt;
    std::string_view rest(raw);
    while (true) {
      const std::size_t colon = rest.find(':');
      // Without a further colon, npos takes the whole rest: "/usr/bin:/bin" yields "/usr/bin",
      // then "/bin".
      const std::string_view entry = rest.substr(0, colon);
      // An empty or relative entry would mean the current folder or one below it.
      if (!entry.empty() && entry.front() == '/') {
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        struct stat info {};
        // X_OK also succeeds on a searchable folder, hence the regular-file test.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
          return candidate;
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace orlamo::platform
