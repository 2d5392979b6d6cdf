#include "config/crypto_setup.h"

#include <openssl/crypto.h>

namespace orlamo {

// libcurl brings its own shared copy of the library for TLS, so this one
// serves digests and signatures only.
void init_crypto_for_digests() noexcept {
  // Digests are fetched from the provider by name: the legacy name tables and
  // the error texts (none of ours shows them; TLS errors come from libcurl's
  // own copy of the library) would only cost set-up time, and so would the
  // clean-up at exit of memory the system takes back anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                          OPENSSL_INIT_NO_ATEXIT,
                      nullptr);
}

}  // namespace orlamo
