/*
 * Drives the openssl tool to build a small certificate chain in a temporary folder and points
 * SSL_CERT_FILE at its root. The first test_certificates() call constructs the static
 * CertificateStore, which makes the CA and then two leaves signed with it; later calls return the
 * same paths. The files last as long as that store, so the paths hold until static destruction.
 */
#include "support/test_ca.h"

#include <stdexcept>
#include <vector>

#include "platform/this_process.h"
#include "platform/utf8_path.h"
#include "support/host_tools.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

void openssl(const std::vector<HostArg>& args) { run_host_tool("openssl", args); }

// A key and a certificate for `san` signed by the CA in `dir`.
TlsFiles make_leaf(const fs::path& dir, const std::string& name, const std::string& san) {
  const fs::path key = dir / (name + ".key");
  const fs::path csr = dir / (name + ".csr");
  const fs::path cert = dir / (name + ".pem");
  const fs::path ext = dir / (name + ".ext");
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n");
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key, "-out", csr, "-subj", "/CN=" + name});
  // The names in `san` enter the certificate here: the extensions are read from `ext` at signing,
  // not from the request.
  openssl({"x509", "-req", "-in", csr, "-CA", dir / "ca.pem", "-CAkey", dir / "ca.key",
           "-CAcreateserial", "-days", "2", "-sha256", "-extfile", ext, "-out", cert});
  return {cert, key};
}

class CertificateStore {
 public:
  CertificateStore() {
    const fs::path dir = folder_.path();
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", dir / "ca.key", "-out", dir / "ca.pem",
             "-days", "2", "-subj", "/CN=Orlamo Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    certificates_.ca_file = dir / "ca.pem";
    certificates_.loopback = make_leaf(dir, "loopback", "IP:127.0.0.1,DNS:localhost");
    certificates_.other_host = make_leaf(dir, "other-host", "DNS:other-host.invalid");
  }
  const TestCertificates& certificates() const { return certificates_; }

 private:
  // Already built when the constructor body runs, so the folder is removed even if an openssl step
  // throws.
  TempDir folder_;
  TestCertificates certificates_;
};

}  // namespace

const TestCertificates& test_certificates() {
  // If the constructor throws, the static stays unset and the next call starts over.
  static const CertificateStore store;
  return store.certificates();
}

ScopedCaTrust::ScopedCaTrust(const std::filesystem::path& ca_file) {
  previous_ = platform::get_env("SSL_CERT_FILE");
  set_process_env("SSL_CERT_FILE", platform::path_to_utf8(ca_file));
}

// Nested objects must end in reverse order of creation, since each puts back the value it found.
ScopedCaTrust::~ScopedCaTrust() { set_process_env("SSL_CERT_FILE", previous_); }

}  // namespace orlamo::test
