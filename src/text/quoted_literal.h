// Texts quoted for messages, so that blanks, quotes and control characters in a
// rejected value stay visible.
#pragma once

#include <string>
#include <string_view>

namespace orlamo {

// `text` as a quoted literal: in single quotes, or double quotes when it holds
// a single quote and no double quote; backslashes, the chosen quote, control
// characters, invisible Unicode separators and format characters are escaped
// (\n, \t, \r, \xNN, \uNNNN), and each byte of malformed UTF-8 shows as \udcNN.
std::string quoted_literal(std::string_view text);

}  // namespace orlamo
