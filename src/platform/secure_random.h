// The operating system's cryptographically secure random source, asked
// directly: a few bytes for names and tokens do not need a user-space
// generator to be set up first.
#pragma once

#include <cstddef>

namespace orlamo::platform {

// Fills `size` bytes at `data` from the system's source, blocking only until
// the source is seeded at boot. Throws std::system_error when it fails.
void fill_secure_random(void* data, std::size_t size);

}  // namespace orlamo::platform
