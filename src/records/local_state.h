// The encrypted local state format of every record file:
//   "ORLE1" | 16-byte salt | HMAC-SHA-256(key, salt | ciphertext) | ciphertext
// where the ciphertext is the plaintext XOR a keystream of SHA-256 blocks over
// key, salt and a 32-bit big-endian block counter starting at 0. The main
// application reads the launch token file in this format: it is byte-exact.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orlamo {

// The 32-byte state key (keystream and MAC alike).
using LocalStateKey = std::array<unsigned char, 32>;

inline constexpr std::size_t kLocalStateSaltSize = 16;
inline constexpr std::size_t kLocalStateMacSize = 32;
// Magic, salt and MAC: the size of an encrypted empty plaintext.
inline constexpr std::size_t kLocalStateHeaderSize = 5 + kLocalStateSaltSize + kLocalStateMacSize;

// `payload` XOR the keystream for `salt` under the start-up state key; serves
// both directions. Throws ValueError beyond 2^32 keystream blocks.
std::string xor_with_keystream(std::string_view payload, std::string_view salt);

// The encrypted form of `raw` with a fresh random salt (53 + raw.size() bytes).
// Throws RuntimeError when the random source fails.
std::string encrypt_local_state_bytes(std::string_view raw);

// The plaintext of encrypted `raw`, or `raw` unchanged when it does not begin
// with the magic. Throws ValueError "encrypted_state_too_short" or
// "encrypted_state_mac_mismatch"; nothing is decrypted before the MAC matched.
std::string decrypt_local_state_bytes(std::string_view raw);

// The same operations with an explicit key and salt, for fixed-answer tests.
namespace detail {
std::string xor_with_keystream(std::string_view payload, std::string_view salt,
                               const LocalStateKey& key);
std::string encrypt_local_state_bytes(std::string_view raw, std::string_view salt,
                                      const LocalStateKey& key);
std::string decrypt_local_state_bytes(std::string_view raw, const LocalStateKey& key);
}  // namespace detail

}  // namespace orlamo
