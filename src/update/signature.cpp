#include "update/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/crypto_setup.h"

namespace orlamo {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct OpenSslFree {
  void operator()(void* data) const { OPENSSL_free(data); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

bool is_base64_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The first public key block of the text: SubjectPublicKeyInfo ("PUBLIC KEY")
// or PKCS #1 ("RSA PUBLIC KEY"). Other blocks are passed over.
PkeyPtr read_public_key(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  while (true) {
    char* raw_name = nullptr;
    char* raw_header = nullptr;
    unsigned char* raw_data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &raw_name, &raw_header, &raw_data, &length) != 1) return nullptr;
    const std::unique_ptr<char, OpenSslFree> name(raw_name);
    const std::unique_ptr<char, OpenSslFree> header(raw_header);
    const std::unique_ptr<unsigned char, OpenSslFree> data(raw_data);
    const unsigned char* cursor = data.get();
    const std::string_view block = name.get();
    if (block == PEM_STRING_PUBLIC) return PkeyPtr(d2i_PUBKEY(nullptr, &cursor, length));
    if (block == PEM_STRING_RSA_PUBLIC) {
      return PkeyPtr(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length));
    }
  }
}

bool verify(EVP_PKEY* key, const std::vector<unsigned char>& signature, std::string_view payload) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  const int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return false;
    // The salt must have the maximum length the key allows, as the signer uses.
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_MAX) <= 0) {
      return false;
    }
  } else if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) return false;
  } else {
    // ECDSA and DSA need a digest chosen by the signer; other types cannot sign.
    return false;
  }
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(payload.data()),
                          payload.size()) == 1;
}

}  // namespace

std::string signature_payload(std::string_view version, std::string_view sha256, std::int64_t size,
                              std::string_view download_url) {
  std::string payload;
  payload.append(version).append(1, '\n');
  payload.append(sha256).append(1, '\n');
  payload.append(std::to_string(size)).append(1, '\n');
  payload.append(download_url).append(1, '\n');
  return payload;
}

// OpenSSL's decoders skip white space, so the text is checked here first.
std::optional<std::vector<unsigned char>> detail::decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.front() == '=' ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  for (char c : text.substr(0, text.size() - padding)) {
    if (!is_base64_alphabet(c)) return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

bool verify_release_signature(const SignatureCheck& check) noexcept {
  bool verified = false;
  // The configuration may choose the providers that do the check.
  load_crypto_configuration();
  try {
    if (!check.pubkey_pem.empty() && !check.signature_b64.empty()) {
      if (const auto signature = detail::decode_base64_strict(check.signature_b64)) {
        if (const PkeyPtr key = read_public_key(check.pubkey_pem)) {
          verified = verify(key.get(), *signature, check.payload);
        }
      }
    }
  } catch (...) {
    verified = false;
  }
  // Failures leave entries on the thread's error queue; none is reported.
  ERR_clear_error();
  return verified;
}

}  // namespace orlamo
