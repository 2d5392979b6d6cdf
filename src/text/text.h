// Text helpers shared by every subsystem: trimming, ASCII case, UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlamo {

// Removes white space at both ends: ASCII white space, the separators
// U+001C..U+001F, and the Unicode white space characters (U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trim(std::string_view text);

// ASCII-only case mapping; other bytes are left alone.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Decodes UTF-8, putting U+FFFD in place of each malformed sequence.
std::string utf8_replace_invalid(std::string_view bytes);
// Decodes UTF-8, dropping every malformed sequence.
std::string utf8_drop_invalid(std::string_view bytes);
// The first `max_code_points` code points of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t max_code_points);
// The number of code points of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// Decodes the UTF-8 sequence at `pos` (inside `text`) into `code_point` and
// returns its length; 0 when the bytes there are malformed.
std::size_t utf8_decode_at(std::string_view text, std::size_t pos, char32_t& code_point);

}  // namespace orlamo
