/*
 * Opens the crypto library at run time and fills a table of function pointers from it by symbol
 * name. The table is returned only after the last lookup, so a failure on the way yields an
 * exception and no partly filled table. Failures derived from std::exception leave as one OSError
 * that carries the original reason.
 */
#include "config/crypto_api.h"

#include <exception>

#include "platform/dynamic_library.h"
#include "platform/errors.h"

namespace orlamo::crypto_detail {

CryptoApi load_crypto_api(std::span<const std::string> names) {
  try {
    const auto library = platform::DynamicLibrary::open_first(names);
    CryptoApi api{};
    // Each string must name the same function as the field's declared type; the compiler cannot
    // check that pairing, and a mismatch would call through a wrong signature.
    library.resolve("OPENSSL_init_crypto", api.init_crypto);
    library.resolve("ERR_clear_error", api.err_clear_error);
    library.resolve("CRYPTO_free", api.crypto_free);
    library.resolve("BIO_new_mem_buf", api.bio_new_mem_buf);
    library.resolve("BIO_free", api.bio_free);
    library.resolve("PEM_read_bio", api.pem_read_bio);
    library.resolve("d2i_PUBKEY", api.d2i_pubkey);
    library.resolve("d2i_PublicKey", api.d2i_public_key);
    library.resolve("EVP_PKEY_free", api.pkey_free);
    library.resolve("EVP_PKEY_get_base_id", api.pkey_get_base_id);
    library.resolve("EVP_MD_CTX_new", api.md_ctx_new);
    library.resolve("EVP_MD_CTX_free", api.md_ctx_free);
    library.resolve("EVP_sha256", api.sha256);
    library.resolve("EVP_DigestVerifyInit", api.digest_verify_init);
    library.resolve("EVP_DigestVerify", api.digest_verify);
    library.resolve("EVP_PKEY_CTX_set_rsa_padding", api.pkey_ctx_set_rsa_padding);
    library.resolve("EVP_PKEY_CTX_set_rsa_mgf1_md", api.pkey_ctx_set_rsa_mgf1_md);
    library.resolve("EVP_PKEY_CTX_set_rsa_pss_saltlen", api.pkey_ctx_set_rsa_pss_saltlen);
    return api;
  } catch (const std::exception& error) {
    // The message names the first candidate even if a later one was opened and lacked a symbol. An
    // empty list has no first entry, so the standard name stands in.
    const std::string name = names.empty() ? std::string(kCryptoLibraryName) : names.front();
    throw OSError("crypto library " + name + " cannot be loaded: " + error.what());
  }
}

}  // namespace orlamo::crypto_detail
