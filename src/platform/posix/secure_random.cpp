#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace orlamo::platform {

void fill_secure_random(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // Large requests may come back short, and a signal may cut one off.
    const ssize_t got = ::getrandom(out + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace orlamo::platform
