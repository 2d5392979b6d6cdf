/*
 * Wraps Nettle's incremental SHA-256, so data can be hashed piece by piece without being held in
 * memory.
 */
#include "records/sha256.h"

#include <nettle/sha2.h>

namespace orlamo {

Sha256::Sha256() : context_(std::make_unique<sha256_ctx>()) { sha256_init(context_.get()); }

// Defined here because the header only forward-declares sha256_ctx, and unique_ptr needs the
// complete type to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  sha256_update(context_.get(), data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
}

std::string Sha256::hex_digest() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(context_.get(), sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(sizeof digest * 2);
  for (const std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace orlamo
