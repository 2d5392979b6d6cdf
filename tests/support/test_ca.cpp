#include "support/test_ca.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// Runs openssl with `args` (its output goes to /dev/null); throws on failure.
void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp("openssl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    throw std::runtime_error("openssl failed: " + line);
  }
}

// A key and a certificate for `san` signed by the CA in `dir`.
TlsFiles make_leaf(const fs::path& dir, const std::string& name, const std::string& san) {
  const fs::path key = dir / (name + ".key");
  const fs::path csr = dir / (name + ".csr");
  const fs::path cert = dir / (name + ".pem");
  const fs::path ext = dir / (name + ".ext");
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n");
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  openssl({"x509", "-req", "-in", csr.string(), "-CA", (dir / "ca.pem").string(), "-CAkey",
           (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-sha256", "-extfile",
           ext.string(), "-out", cert.string()});
  return {cert, key};
}

class CertificateStore {
 public:
  CertificateStore() {
    const fs::path dir = folder_.path();
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(),
             "-days", "2", "-subj", "/CN=Orlamo Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    certificates_.ca_file = dir / "ca.pem";
    certificates_.loopback = make_leaf(dir, "loopback", "IP:127.0.0.1,DNS:localhost");
    certificates_.other_host = make_leaf(dir, "other-host", "DNS:other-host.invalid");
  }
  const TestCertificates& certificates() const { return certificates_; }

 private:
  TempDir folder_;
  TestCertificates certificates_;
};

}  // namespace

const TestCertificates& test_certificates() {
  static const CertificateStore store;
  return store.certificates();
}

ScopedCaTrust::ScopedCaTrust(const std::filesystem::path& ca_file) {
  if (const char* old = std::getenv("SSL_CERT_FILE")) previous_ = old;
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
}

ScopedCaTrust::~ScopedCaTrust() {
  if (previous_) {
    ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace orlamo::test
