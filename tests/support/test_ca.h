// A test certificate authority made with the openssl tool, for HTTPS tests.
//
// test_certificates() makes, once per test process, in a temporary folder that
// is removed at exit: a CA, a server certificate for 127.0.0.1 and localhost,
// and a certificate for another host name ("other-host.invalid"), both signed
// by the CA. Clients trust the CA through SSL_CERT_FILE (ScopedCaTrust).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_server.h"

namespace orlamo::test {

struct TestCertificates {
  std::filesystem::path ca_file;   // PEM certificate of the test CA
  TlsFiles loopback;               // valid for 127.0.0.1 and localhost
  TlsFiles other_host;             // valid only for other-host.invalid
};

// The process's test certificates. Throws std::runtime_error when openssl fails.
const TestCertificates& test_certificates();

// Sets SSL_CERT_FILE to `ca_file` for its lifetime; the old value comes back.
class ScopedCaTrust {
 public:
  explicit ScopedCaTrust(const std::filesystem::path& ca_file);
  ~ScopedCaTrust();
  ScopedCaTrust(const ScopedCaTrust&) = delete;
  ScopedCaTrust& operator=(const ScopedCaTrust&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace orlamo::test
