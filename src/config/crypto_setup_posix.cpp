#include "config/crypto_setup.h"

#include <exception>

#include "config/crypto_api.h"

namespace orlamo {

// Not part of the process until the first TLS connection or signature check
// opens it, and then not yet initialised: nothing to hold back.
void init_crypto_library() noexcept {}

void load_crypto_configuration() noexcept {
  try {
    const crypto_detail::CryptoApi& api = crypto_detail::crypto_api();
    // The library's own default loading, shared with libcurl's TLS, which
    // asks for the same once per process.
    api.init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Its complaints must not surface later as the text of some TLS error.
    api.err_clear_error();
  } catch (const std::exception&) {
  }
}

}  // namespace orlamo
