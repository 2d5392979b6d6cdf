// Secrets (the state key, keystream blocks) are wiped from memory once used,
// with a call the compiler cannot drop as a store nobody reads.
#pragma once

#include <cstddef>

namespace orlamo::platform {

// Overwrites `size` bytes at `data` with zeros.
void wipe_secret(void* data, std::size_t size) noexcept;

}  // namespace orlamo::platform
