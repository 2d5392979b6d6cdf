// When the crypto library reads its configuration. Digests (the record
// format, file hashes) need none of it; the configuration governs TLS and the
// providers behind signature checks, so it is read just before those.
#pragma once

namespace orlamo {

// Sets the crypto library up for digests without reading its configuration.
// Call first thing in the process, before any other crypto call; without it
// the first digest reads the configuration, as the library does by default.
// Never fails: a failed set-up leaves the library's own default in place.
void init_crypto_for_digests() noexcept;

// Reads the crypto library's configuration (OPENSSL_CONF or the system file),
// once per process; later calls do nothing. Call before the first TLS
// connection or signature check. Never fails: a missing or broken file is
// skipped, as the library's default loading skips it.
void load_crypto_configuration() noexcept;

}  // namespace orlamo
