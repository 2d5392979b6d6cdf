// Where TLS peers are verified when no certificate bundle file is named.
#pragma once

namespace orlamo::platform {

// True where the operating system keeps its trusted roots in a store of its
// own that the TLS library has to be asked to use (the Windows certificate
// store); false where the library's built-in bundle is the system's.
bool tls_uses_system_store() noexcept;

}  // namespace orlamo::platform
