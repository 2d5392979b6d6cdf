#include "platform/tls_trust.h"

namespace orlamo::platform {

// The TLS library's default bundle is the distribution's trusted roots.
bool tls_uses_system_store() noexcept { return false; }

}  // namespace orlamo::platform
