// The crypto library's configuration still governs TLS, although the launcher
// reads it only when a TLS connection is about to be made.
#include <gtest/gtest.h>

#include <string>

#include "start/end_to_end.h"
#include "support/test_ca.h"

namespace orlamo::test {
namespace {

using CryptoConfigurationTest = EndToEndTest;

TEST_F(CryptoConfigurationTest, TlsFollowsTheConfigurationReadAfterTheFirstDigests) {
  // Security level 4 asks for 192-bit keys: the test server's P-256 key
  // (128 bits) is refused, so only a launcher that applied the file fails.
  const std::filesystem::path strict = box_.root() / "strict-openssl.cnf";
  test::write_file(strict,
                   "openssl_conf = openssl_init\n"
                   "[openssl_init]\nssl_conf = ssl_sect\n"
                   "[ssl_sect]\nsystem_default = system_default_sect\n"
                   "[system_default_sect]\nCipherString = DEFAULT:@SECLEVEL=4\n");
  const TestCertificates& certificates = test_certificates();
  TestUpdateServer tls_server(certificates.loopback);
  ScriptedResponse metadata = ScriptedResponse::text(exe_metadata().dump());
  metadata.times = 0;
  tls_server.always("GET", kMetadataPath, metadata);
  install_older_app();
  struct Case {
    const char* name;
    std::string openssl_conf;  // empty: the system's file
    std::string last_result;
  };
  const Case cases[] = {
      {"system configuration", "", "optional_update_skipped"},
      {"strict configuration", strict.string(), "update_failed_fallback_local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env{{"SSL_CERT_FILE", certificates.ca_file.string()}};
    if (!c.openssl_conf.empty()) env["OPENSSL_CONF"] = c.openssl_conf;
    // The records are read and written (digests) before the metadata request.
    const StartRun run = box_.run({"--server-base-url", tls_server.base_url(), "--no-ui"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], c.last_result);
  }
}

}  // namespace
}  // namespace orlamo::test
