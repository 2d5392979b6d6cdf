// libcrypto for signature checks and the TLS configuration. On Linux it is
// opened at run time, by libcurl or by the first signature check, rather
// than loaded (or built in) at every start: its relocations alone would cost
// each launch about half a millisecond. Digests come from nettle instead. The
// Windows build links a static libcrypto and fills the same table.
#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <span>
#include <string>

namespace orlamo::crypto_detail {

// The library's functions that the launcher calls, with their own types.
struct CryptoApi {
  decltype(&::OPENSSL_init_crypto) init_crypto;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::CRYPTO_free) crypto_free;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&::BIO_free) bio_free;
  decltype(&::PEM_read_bio) pem_read_bio;
  decltype(&::d2i_PUBKEY) d2i_pubkey;
  decltype(&::d2i_PublicKey) d2i_public_key;
  decltype(&::EVP_PKEY_free) pkey_free;
  decltype(&::EVP_PKEY_get_base_id) pkey_get_base_id;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestVerifyInit) digest_verify_init;
  decltype(&::EVP_DigestVerify) digest_verify;
  decltype(&::EVP_PKEY_CTX_set_rsa_padding) pkey_ctx_set_rsa_padding;
  decltype(&::EVP_PKEY_CTX_set_rsa_mgf1_md) pkey_ctx_set_rsa_mgf1_md;
  decltype(&::EVP_PKEY_CTX_set_rsa_pss_saltlen) pkey_ctx_set_rsa_pss_saltlen;
};

// The run-time name of the library: the copy libcurl's TLS uses.
inline constexpr const char* kCryptoLibraryName = "libcrypto.so.3";

// Opens the first loadable library of `names` and resolves every function.
// Throws OSError "crypto library NAME cannot be loaded: REASON" (NAME the
// first of `names`) when none loads or one lacks a function.
CryptoApi load_crypto_api(std::span<const std::string> names);

// The process's library, loaded (or, when linked in, taken) on the first
// call. Throws what load_crypto_api throws; a later call tries again.
const CryptoApi& crypto_api();

}  // namespace orlamo::crypto_detail
