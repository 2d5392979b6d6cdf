#include "platform/tls_trust.h"

namespace orlamo::platform {

// OpenSSL brings no roots of its own on Windows; the system store has them.
bool tls_uses_system_store() noexcept { return true; }

}  // namespace orlamo::platform
