// Paths and UTF-8 text. The launcher keeps every text in UTF-8, but a path's
// plain narrow form is the system code page on Windows (std::filesystem does
// not assume UTF-8 there), so text and paths cross over only through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orlamo::platform {

// The path that UTF-8 `text` names. Never fails for valid UTF-8; invalid
// sequences become U+FFFD on Windows and stay as they are on POSIX.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (on POSIX its bytes unchanged).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace orlamo::platform
