/*
 * Converts between paths and UTF-8 by way of std::u8string, copying the bytes unchanged between
 * the string types.
 */
#include "support/path_text.h"

namespace orlamo::test {

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace orlamo::test
