/*
 * Overwrites memory with zeros through a call the compiler may not remove.
 */
#include "platform/secret_wipe.h"

#include <windows.h>

namespace orlamo::platform {

void wipe_secret(void* data, std::size_t size) noexcept { SecureZeroMemory(data, size); }

}  // namespace orlamo::platform
