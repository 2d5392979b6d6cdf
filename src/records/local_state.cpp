/*
 * Turns record bytes into the encrypted format and back. The functions in detail do the work with
 * a given key; the outer ones supply the start-up key and, for encryption, a fresh salt.
 * Encryption applies the keystream first and then computes the MAC over salt and ciphertext, while
 * decryption checks that MAC before applying the same keystream again. Nothing is kept between
 * calls: the salt stored in the output is what lets a later run rebuild the keystream.
 */
#include "records/local_state.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cstdint>

#include "platform/errors.h"
#include "platform/secret_wipe.h"
#include "records/random_names.h"
#include "config/settings.h"

namespace orlamo {

namespace {

constexpr std::size_t kBlockSize = 32;
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 32;

using Digest = std::array<unsigned char, kBlockSize>;

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

const std::uint8_t* as_bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Salt and ciphertext go in back to back without a separator, which is unambiguous only because
// the stored salt has a fixed length.
Digest mac_over(const LocalStateKey& key, std::string_view salt, std::string_view ciphertext) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), key.data());
  hmac_sha256_update(&context, salt.size(), as_bytes(salt));
  hmac_sha256_update(&context, ciphertext.size(), as_bytes(ciphertext));
  Digest mac{};
  hmac_sha256_digest(&context, mac.size(), mac.data());
  platform::wipe_secret(&context, sizeof context);
  return mac;
}

}  // namespace

namespace detail {

std::string xor_with_keystream(std::string_view payload, std::string_view salt,
                               const LocalStateKey& key) {
  // Rounds up, so 33 bytes need (33 + 31) / 32 = 2 blocks and an empty payload needs none. Past
  // 2^32 blocks the counter would wrap to 0 and repeat keystream.
  const std::uint64_t blocks = (payload.size() + kBlockSize - 1) / kBlockSize;
  if (blocks > kMaxBlocks) {
    throw ValueError("local state data too large for the 32-bit keystream counter");
  }
  std::string out(payload);
  if (out.empty()) return out;

  // The key and salt part of every block's input is hashed once and copied.
  sha256_ctx prefix;
  sha256_init(&prefix);
  sha256_update(&prefix, key.size(), key.data());
  sha256_update(&prefix, salt.size(), as_bytes(salt));
  Digest stream{};
  for (std::uint64_t index = 0; index < blocks; ++index) {
    const auto counter = static_cast<std::uint32_t>(index);
    const std::uint8_t counter_bytes[4] = {
        static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    // Finishing a digest uses up its context, so each block works on a copy and the prefix stays
    // ready for the next counter.
    sha256_ctx block = prefix;
    sha256_update(&block, sizeof counter_bytes, counter_bytes);
    sha256_digest(&block, stream.size(), stream.data());
    const std::size_t start = static_cast<std::size_t>(index) * kBlockSize;
    // The last block may be partial: for 40 bytes, block 1 covers offsets 32 to 39 and uses
    // stream[0] to stream[7].
    const std::size_t end = std::min(out.size(), start + kBlockSize);
    for (std::size_t j = start; j < end; ++j) {
      out[j] = static_cast<char>(static_cast<unsigned char>(out[j]) ^ stream[j - start]);
    }
  }
  platform::wipe_secret(stream.data(), stream.size());
  platform::wipe_secret(&prefix, sizeof prefix);
  return out;
}

std::string encrypt_local_state_bytes(std::string_view raw, std::string_view salt,
                                      const LocalStateKey& key) {
  const std::string ciphertext = xor_with_keystream(raw, salt, key);
  const Digest mac = mac_over(key, salt, ciphertext);
  std::string out;
  out.reserve(LOCAL_STATE_MAGIC.size() + salt.size() + mac.size() + ciphertext.size());
  out.append(LOCAL_STATE_MAGIC);
  out.append(salt);
  out.append(as_text(mac.data(), mac.size()));
  out.append(ciphertext);
  return out;
}

std::string decrypt_local_state_bytes(std::string_view raw, const LocalStateKey& key) {
  if (!raw.starts_with(LOCAL_STATE_MAGIC)) return std::string(raw);
  // Must precede the slicing: substr shortens silently at the end, so 52 bytes would leave a
  // 31-byte stored MAC and the comparison would read past it.
  if (raw.size() < kLocalStateHeaderSize) throw ValueError("encrypted_state_too_short");
  const std::string_view salt = raw.substr(LOCAL_STATE_MAGIC.size(), kLocalStateSaltSize);
  const std::string_view stored_mac =
      raw.substr(LOCAL_STATE_MAGIC.size() + kLocalStateSaltSize, kLocalStateMacSize);
  const std::string_view ciphertext = raw.substr(kLocalStateHeaderSize);
  const Digest mac = mac_over(key, salt, ciphertext);
  // memeql_sec takes the same time wherever the bytes differ, so timing does not reveal how much
  // of the MAC matched.
  if (!memeql_sec(mac.data(), stored_mac.data(), mac.size())) {
    throw ValueError("encrypted_state_mac_mismatch");
  }
  return xor_with_keystream(ciphertext, salt, key);
}

}  // namespace detail

std::string xor_with_keystream(std::string_view payload, std::string_view salt) {
  return detail::xor_with_keystream(payload, salt, startup_settings().LOCAL_STATE_KEY);
}

std::string encrypt_local_state_bytes(std::string_view raw) {
  const std::string salt = secure_random_bytes(kLocalStateSaltSize);
  return detail::encrypt_local_state_bytes(raw, salt, startup_settings().LOCAL_STATE_KEY);
}

std::string decrypt_local_state_bytes(std::string_view raw) {
  return detail::decrypt_local_state_bytes(raw, startup_settings().LOCAL_STATE_KEY);
}

}  // namespace orlamo
