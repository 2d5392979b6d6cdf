// The 32-byte key of the encrypted local state format, derived from the key text.
#pragma once

#include <array>
#include <string_view>

namespace orlamo {

// SHA-256 of the key text decoded as standard base64, leniently: characters
// outside the alphabet are skipped and decoding ends at the padding. Throws
// ValueError when the text is not ASCII or its data cannot be decoded; the
// messages never contain the key text.
std::array<unsigned char, 32> derive_local_state_key(std::string_view key_text);

}  // namespace orlamo
