#include "config/state_key.h"

#include <nettle/sha2.h>

#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/secret_wipe.h"
#include "text/base64.h"

namespace orlamo {
namespace {

// Wipes a secret buffer when it goes out of scope, on every path.
template <class Buffer>
struct Cleanse {
  Buffer& buffer;
  ~Cleanse() { platform::wipe_secret(buffer.data(), buffer.size()); }
};

// The data characters of `text` in canonical padded form, so that a strict
// decoder accepts them.
std::string canonical_base64(std::string_view text) {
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
    if (!is_base64_alphabet(c)) continue;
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
  data.append(quad_pos == 0 ? 0 : 4 - quad_pos, '=');
  return data;
}

}  // namespace

std::array<unsigned char, 32> derive_local_state_key(std::string_view key_text) {
  std::string canonical = canonical_base64(key_text);
  Cleanse<std::string> wipe_text{canonical};
  std::optional<std::string> decoded = decode_padded_base64(canonical);
  if (!decoded) throw ValueError("the local state key text cannot be decoded as base64");
  Cleanse<std::string> wipe_decoded{*decoded};
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, decoded->size(), reinterpret_cast<const std::uint8_t*>(decoded->data()));
  std::array<unsigned char, 32> key{};
  sha256_digest(&context, key.size(), key.data());
  platform::wipe_secret(&context, sizeof context);
  return key;
}

}  // namespace orlamo
