// Release signatures: the signed bytes and their check against the configured
// public key (RSA-PSS with SHA-256, or Ed25519/Ed448).
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace orlamo {

// The signed bytes: version, sha256, size in decimal and the download URL, each
// followed by one line feed, UTF-8, nothing else.
std::string signature_payload(std::string_view version, std::string_view sha256, std::int64_t size,
                              std::string_view download_url);

// The named parameters of verify_release_signature.
struct SignatureCheck {
  std::string_view pubkey_pem;
  std::string_view signature_b64;
  std::string_view payload;
};

// True only when `signature_b64` (strict base64) verifies over `payload` with
// the PEM public key (SubjectPublicKeyInfo or PKCS #1 RSA). Never throws,
// logs nothing; every failure, bad input or unsupported key type gives false.
bool verify_release_signature(const SignatureCheck& check) noexcept;

namespace detail {
// The bytes of strict RFC 4648 base64: only the 64 alphabet characters, the
// length a multiple of 4, at most two "=" and only at the very end. Nullopt
// for any other text, empty text included. Never throws but for memory.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);
}  // namespace detail

}  // namespace orlamo
