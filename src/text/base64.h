// Standard base64 (RFC 4648 alphabet) for the launch token, the state key
// text and release signatures; each caller applies its own rules of what text
// it accepts before decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlamo {

// One of the 64 characters of the standard alphabet ("=" is not).
bool is_base64_alphabet(char c) noexcept;

// `bytes` in standard base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

// The bytes of `text`: alphabet characters in groups of four, the last group
// possibly completed by one or two "=". Bits left over in the last character
// before the padding are dropped, as common decoders drop them. Nullopt for
// any other text. The empty text decodes to no bytes.
std::optional<std::string> decode_padded_base64(std::string_view text);

}  // namespace orlamo
