// When the crypto library reads its configuration: only just before the first
// TLS connection or signature check, which it governs; the launcher's digests
// do not use the library.
#pragma once

namespace orlamo {

// Keeps the crypto library, where it is linked in, from reading its
// configuration before load_crypto_configuration. Call first thing in the
// process, before any other crypto call. Never fails.
void init_crypto_library() noexcept;

// Reads the crypto library's configuration (OPENSSL_CONF or the system file),
// once per process; later calls do nothing. Call before the first TLS
// connection or signature check. Never fails: a missing or broken file is
// skipped, as the library's default loading skips it, and a library that
// cannot be opened is left to its user to report.
void load_crypto_configuration() noexcept;

}  // namespace orlamo
