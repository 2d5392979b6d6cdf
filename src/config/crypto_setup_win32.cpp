#include "config/crypto_setup.h"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

namespace orlamo {

void init_crypto_library() noexcept {
  // libcurl is linked in and its TLS shares this library: only the
  // configuration waits until a connection is about to be made.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

void load_crypto_configuration() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // The flags of the library's own default loading: the default section, no
    // error for a missing file, and a bad module never stops the process.
    OPENSSL_load_builtin_modules();
    CONF_modules_load_file(nullptr, nullptr,
                           CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                               CONF_MFLAGS_IGNORE_RETURN_CODES);
    // Its complaints must not surface later as the text of some TLS error.
    ERR_clear_error();
  });
}

}  // namespace orlamo
