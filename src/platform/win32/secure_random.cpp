/*
 * Fills a buffer with random bytes from the system's preferred generator, and throws when that
 * generator fails.
 */
#include "platform/secure_random.h"

// bcrypt.h needs the types of windows.h first.
#include <windows.h>

#include <bcrypt.h>

#include <system_error>

namespace orlamo::platform {

void fill_secure_random(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    // The count parameter is a ULONG, so larger requests are split: 3 GiB takes three calls.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
    }
    out += piece;
    size -= piece;
  }
}

}  // namespace orlamo::platform
