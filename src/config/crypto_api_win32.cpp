// On Windows the crypto library is linked in statically, with libcurl.
#include "config/crypto_api.h"

namespace orlamo::crypto_detail {

// Each call hands out a reference to one table that lives until the process ends, so callers may
// hold on to it.
const CryptoApi& crypto_api() {
  // The entries are addresses of linked-in functions, so a missing one fails the link and there is
  // no load step that could throw here. Designated initialisers must stay in the order in which
  // the struct declares its members.
  static const CryptoApi api{
      .init_crypto = &::OPENSSL_init_crypto,
      .err_clear_error = &::ERR_clear_error,
      .crypto_free = &::CRYPTO_free,
      .bio_new_mem_buf = &::BIO_new_mem_buf,
      .bio_free = &::BIO_free,
      .pem_read_bio = &::PEM_read_bio,
      .d2i_pubkey = &::d2i_PUBKEY,
      .d2i_public_key = &::d2i_PublicKey,
      .pkey_free = &::EVP_PKEY_free,
      .pkey_get_base_id = &::EVP_PKEY_get_base_id,
      .md_ctx_new = &::EVP_MD_CTX_new,
      .md_ctx_free = &::EVP_MD_CTX_free,
      .sha256 = &::EVP_sha256,
      .digest_verify_init = &::EVP_DigestVerifyInit,
      .digest_verify = &::EVP_DigestVerify,
      .pkey_ctx_set_rsa_padding = &::EVP_PKEY_CTX_set_rsa_padding,
      .pkey_ctx_set_rsa_mgf1_md = &::EVP_PKEY_CTX_set_rsa_mgf1_md,
      .pkey_ctx_set_rsa_pss_saltlen = &::EVP_PKEY_CTX_set_rsa_pss_saltlen,
  };
  return api;
}

}  // namespace orlamo::crypto_detail
