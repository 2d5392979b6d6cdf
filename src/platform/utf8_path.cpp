#include "platform/utf8_path.h"

namespace orlamo::platform {

// char8_t is the one character type that std::filesystem reads as UTF-8 on
// every platform.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace orlamo::platform
