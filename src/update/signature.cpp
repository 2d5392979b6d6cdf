/*
 * Checks a release signature against a PEM public key, calling OpenSSL through the table that
 * crypto_api() returns. verify_release_signature loads the crypto configuration first, then
 * decodes the base64 signature, takes the key from the PEM text and passes both to verify together
 * with the payload. signature_payload lays out release fields as one fixed text. A missing input,
 * an unreadable key, an unsupported key type and a mismatch all end in the same false, with no
 * reason given.
 */
#include "update/signature.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/crypto_api.h"
#include "config/crypto_setup.h"
#include "text/base64.h"

namespace orlamo {

namespace {

using crypto_detail::crypto_api;
using crypto_detail::CryptoApi;

struct BioFree {
  void operator()(BIO* bio) const { crypto_api().bio_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { crypto_api().pkey_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { crypto_api().md_ctx_free(ctx); }
};
// The PEM reader allocates its buffers with OpenSSL's own allocator, so they must go back through
// it and not through delete.
struct OpenSslFree {
  void operator()(void* data) const { crypto_api().crypto_free(data, OPENSSL_FILE, OPENSSL_LINE); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The first public key block of the text: SubjectPublicKeyInfo ("PUBLIC KEY")
// or PKCS #1 ("RSA PUBLIC KEY"). Other blocks are passed over.
PkeyPtr read_public_key(const CryptoApi& api, std::string_view pem) {
  // The buffer length is an int, and a negative one would make OpenSSL look for a terminating
  // zero, which a string_view need not have.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(
      api.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  while (true) {
    char* raw_name = nullptr;
    char* raw_header = nullptr;
    unsigned char* raw_data = nullptr;
    long length = 0;
    // Running out of blocks also ends here, so text without a usable key block gives null.
    if (api.pem_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length) != 1) {
      return nullptr;
    }
    const std::unique_ptr<char, OpenSslFree> name(raw_name);
    const std::unique_ptr<char, OpenSslFree> header(raw_header);
    const std::unique_ptr<unsigned char, OpenSslFree> data(raw_data);
    // The d2i functions advance the pointer they are given; a separate cursor leaves `data` at the
    // start of the buffer it has to free.
    const unsigned char* cursor = data.get();
    const std::string_view block = name.get();
    if (block == PEM_STRING_PUBLIC) return PkeyPtr(api.d2i_pubkey(nullptr, &cursor, length));
    if (block == PEM_STRING_RSA_PUBLIC) {
      // A PKCS #1 block does not name its algorithm, so the key type has to be supplied.
      return PkeyPtr(api.d2i_public_key(EVP_PKEY_RSA, nullptr, &cursor, length));
    }
  }
}

bool verify(const CryptoApi& api, EVP_PKEY* key, const std::vector<unsigned char>& signature,
            std::string_view payload) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(api.md_ctx_new());
  if (!ctx) return false;
  const int type = api.pkey_get_base_id(key);
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to ctx and is not freed here. The padding settings need it, so they come after
    // this call and before the verification.
    if (api.digest_verify_init(ctx.get(), &pctx, api.sha256(), nullptr, key) != 1) return false;
    // The salt must have the maximum length the key allows, as the signer uses.
    if (api.pkey_ctx_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
        api.pkey_ctx_set_rsa_mgf1_md(pctx, api.sha256()) <= 0 ||
        api.pkey_ctx_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_MAX) <= 0) {
      return false;
    }
  } else if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
    // Ed25519 and Ed448 fix their own hashing, so no digest may be given.
    if (api.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  } else {
    // ECDSA and DSA need a digest chosen by the signer; other types cannot sign.
    return false;
  }
  // Only 1 means a match; errors can be negative and would count as true without the comparison.
  return api.digest_verify(ctx.get(), signature.data(), signature.size(),
                           reinterpret_cast<const unsigned char*>(payload.data()),
                           payload.size()) == 1;
}

}  // namespace

std::string signature_payload(std::string_view version, std::string_view sha256, std::int64_t size,
                              std::string_view download_url) {
  std::string payload;
  // Each field ends with a newline, the last one too. Signer and checker must build identical
  // bytes, so a change of order, number format or line ending invalidates existing signatures.
  payload.append(version).append(1, '\n');
  payload.append(sha256).append(1, '\n');
  payload.append(std::to_string(size)).append(1, '\n');
  payload.append(download_url).append(1, '\n');
  return payload;
}

std::optional<std::vector<unsigned char>> detail::decode_base64_strict(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::optional<std::string> bytes = decode_padded_base64(text);
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

bool verify_release_signature(const SignatureCheck& check) noexcept {
  bool verified = false;
  // The configuration may choose the providers that do the check.
  load_crypto_configuration();
  try {
    if (!check.pubkey_pem.empty() && !check.signature_b64.empty()) {
      if (const auto signature = detail::decode_base64_strict(check.signature_b64)) {
        const CryptoApi& api = crypto_api();
        if (const PkeyPtr key = read_public_key(api, check.pubkey_pem)) {
          verified = verify(api, key.get(), *signature, check.payload);
        }
        // Failures leave entries on the thread's error queue; none is reported.
        api.err_clear_error();
      }
    }
  } catch (...) {
    // A library that cannot be opened verifies nothing.
    verified = false;
  }
  return verified;
}

}  // namespace orlamo
