// The crypto library is opened at run time, on the first use.
#include <string>

#include "config/crypto_api.h"

namespace orlamo::crypto_detail {

const CryptoApi& crypto_api() {
  // A throwing initialiser leaves the table unset, so the next use retries.
  static const CryptoApi api = [] {
    const std::string names[] = {kCryptoLibraryName};
    return load_crypto_api(names);
  }();
  return api;
}

}  // namespace orlamo::crypto_detail
