// Finding a program on the program search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orlamo::platform {

// The full path of the first executable file named `name` in the folders of
// PATH, in order. Only absolute PATH entries count, so the current folder is
// never searched (not even through an empty or relative entry). nullopt when
// PATH is unset or nothing is found. Never throws.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name) noexcept;

}  // namespace orlamo::platform
