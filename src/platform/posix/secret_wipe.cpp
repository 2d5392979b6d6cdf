/*
 * Zeroes memory through explicit_bzero, which the compiler may not optimise away.
 */
#include "platform/secret_wipe.h"

#include <string.h>

namespace orlamo::platform {

void wipe_secret(void* data, std::size_t size) noexcept { explicit_bzero(data, size); }

}  // namespace orlamo::platform
