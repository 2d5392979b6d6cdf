#include "config/state_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace orlamo {
namespace {

bool is_base64_data(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Wipes a secret buffer when it goes out of scope, on every path.
template <class Buffer>
struct Cleanse {
  Buffer& buffer;
  ~Cleanse() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};

// The data characters of `text` in canonical padded form, so that OpenSSL's
// strict decoder accepts them; `pad_count` says how many "=" were added.
std::string canonical_base64(std::string_view text, std::size_t& pad_count) {
  std::string data;
  std::size_t quad_pos = 0;
  std::size_t pads = 0;
  bool complete = false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw ValueError("the local state key text is not ASCII");
    }
    if (c == '=') {
      // Padding ends the data once it completes a group; stray "=" are skipped.
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) {
        complete = true;
        break;
      }
      continue;
    }
    if (!is_base64_data(c)) continue;
    data += c;
    quad_pos = (quad_pos + 1) % 4;
    pads = 0;
  }
  if (quad_pos == 1) {
    throw ValueError(
        "the local state key text cannot be decoded as base64: "
        "its number of data characters is one more than a multiple of 4");
  }
  if (quad_pos != 0 && !complete) {
    throw ValueError("the local state key text cannot be decoded as base64: incorrect padding");
  }
  pad_count = quad_pos == 0 ? 0 : 4 - quad_pos;
  data.append(pad_count, '=');
  return data;
}

}  // namespace

std::array<unsigned char, 32> derive_local_state_key(std::string_view key_text) {
  std::size_t pad_count = 0;
  std::string canonical = canonical_base64(key_text, pad_count);
  Cleanse<std::string> wipe_text{canonical};
  std::vector<unsigned char> decoded(canonical.size() / 4 * 3 + 1);
  Cleanse<std::vector<unsigned char>> wipe_decoded{decoded};
  const int length =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(canonical.data()),
                      static_cast<int>(canonical.size()));
  if (length < 0 || static_cast<std::size_t>(length) < pad_count) {
    throw ValueError("the local state key text cannot be decoded as base64");
  }
  std::array<unsigned char, 32> key{};
  unsigned int key_length = 0;
  if (EVP_Digest(decoded.data(), static_cast<std::size_t>(length) - pad_count, key.data(),
                 &key_length, EVP_sha256(), nullptr) != 1 ||
      key_length != key.size()) {
    throw RuntimeError("SHA-256 of the local state key failed");
  }
  return key;
}

}  // namespace orlamo
