// The one JSON reader of the launcher: records and the metadata answer alike.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlamo {

// An insertion-ordered JSON value, as records and answers are read and written.
using JsonObject = nlohmann::ordered_json;

// Containers nested deeper than this make a document malformed. The library
// copies, compares and prints values recursively, so the bound keeps every
// later use of a parsed value within a small, fixed stack.
inline constexpr std::size_t kMaxJsonDepth = 1000;

// Parses one JSON value from UTF-8 `text`. Of a key that occurs twice in one
// object the last value counts and the key keeps its first place. Throws
// ValueError for malformed text: a syntax error, a leading byte-order mark, or
// nesting deeper than kMaxJsonDepth, found before anything deeper is built.
JsonObject parse_json_text(std::string_view text);

}  // namespace orlamo
