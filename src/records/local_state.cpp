#include "records/local_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "records/random_names.h"
#include "config/settings.h"

namespace orlamo {

namespace {

constexpr std::size_t kBlockSize = 32;
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 32;

using Digest = std::array<unsigned char, kBlockSize>;

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] void throw_crypto_failure(std::string_view what) {
  throw RuntimeError("local state " + std::string(what) + " failed in OpenSSL");
}

Digest mac_over(const LocalStateKey& key, std::string_view salt, std::string_view ciphertext) {
  // HMAC over the concatenation; the one-shot call needs it in one buffer.
  std::string message;
  message.reserve(salt.size() + ciphertext.size());
  message.append(salt);
  message.append(ciphertext);
  Digest mac{};
  unsigned int mac_size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
           &mac_size) == nullptr ||
      mac_size != mac.size()) {
    throw_crypto_failure("HMAC");
  }
  return mac;
}

}  // namespace

namespace detail {

std::string xor_with_keystream(std::string_view payload, std::string_view salt,
                               const LocalStateKey& key) {
  const std::uint64_t blocks = (payload.size() + kBlockSize - 1) / kBlockSize;
  if (blocks > kMaxBlocks) {
    throw ValueError("local state data too large for the 32-bit keystream counter");
  }
  std::string out(payload);
  if (out.empty()) return out;

  std::unique_ptr<EVP_MD_CTX, MdContextFree> prefix(EVP_MD_CTX_new());
  std::unique_ptr<EVP_MD_CTX, MdContextFree> block(EVP_MD_CTX_new());
  // The key and salt part of every block's input is hashed once and copied.
  if (!prefix || !block || EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(prefix.get(), key.data(), key.size()) != 1 ||
      EVP_DigestUpdate(prefix.get(), salt.data(), salt.size()) != 1) {
    throw_crypto_failure("keystream");
  }
  Digest stream{};
  for (std::uint64_t index = 0; index < blocks; ++index) {
    const auto counter = static_cast<std::uint32_t>(index);
    const unsigned char counter_bytes[4] = {
        static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
        static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    unsigned int size = 0;
    if (EVP_MD_CTX_copy_ex(block.get(), prefix.get()) != 1 ||
        EVP_DigestUpdate(block.get(), counter_bytes, sizeof counter_bytes) != 1 ||
        EVP_DigestFinal_ex(block.get(), stream.data(), &size) != 1) {
      throw_crypto_failure("keystream");
    }
    const std::size_t start = static_cast<std::size_t>(index) * kBlockSize;
    const std::size_t end = std::min(out.size(), start + kBlockSize);
    for (std::size_t j = start; j < end; ++j) {
      out[j] = static_cast<char>(static_cast<unsigned char>(out[j]) ^ stream[j - start]);
    }
  }
  OPENSSL_cleanse(stream.data(), stream.size());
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
  if (raw.size() < kLocalStateHeaderSize) throw ValueError("encrypted_state_too_short");
  const std::string_view salt = raw.substr(LOCAL_STATE_MAGIC.size(), kLocalStateSaltSize);
  const std::string_view stored_mac =
      raw.substr(LOCAL_STATE_MAGIC.size() + kLocalStateSaltSize, kLocalStateMacSize);
  const std::string_view ciphertext = raw.substr(kLocalStateHeaderSize);
  const Digest mac = mac_over(key, salt, ciphertext);
  if (CRYPTO_memcmp(mac.data(), stored_mac.data(), mac.size()) != 0) {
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
