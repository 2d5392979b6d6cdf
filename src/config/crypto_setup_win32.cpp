#include "config/crypto_setup.h"

#include <openssl/crypto.h>

namespace orlamo {

void init_crypto_for_digests() noexcept {
  // libcurl is linked in and its TLS shares this library: the legacy name
  // tables that TLS looks ciphers and digests up in must stay. Only the
  // configuration waits until a connection is about to be made.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace orlamo
