// Paths as UTF-8 text and back, the same on every platform: on Windows
// std::filesystem reads and writes narrow text in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orlamo::test {

std::string utf8_text(const std::filesystem::path& path);
std::filesystem::path utf8_path(std::string_view text);

}  // namespace orlamo::test
