// A broken or hostile update server never costs the user the executable that
// was installed, never leaves temporary files behind, and ends the run with
// the status that names the case.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "start/end_to_end.h"
#include "support/test_ca.h"

namespace orlamo::test {
namespace {

using HostileServerTest = EndToEndTest;

// The cases share one sandbox and one server, and each starts from a freshly installed older
// build. Status 6 means that the mandatory update was blocked after a bad download; status 0 means
// that the metadata itself was refused and the local executable was started instead.
TEST_F(HostileServerTest, InstalledExecutableSurvivesEveryBadAnswer) {
  struct Case {
    std::string name;
    std::function<void()> script;  // scripts the server for one run
    int exit_code;
    std::string last_result;
    // An empty prefix accepts any error text.
    std::string last_error_prefix;
  };
  auto required = [this] {
    JsonObject metadata = exe_metadata();
    metadata["release"]["required_update"] = true;
    return metadata;
  };
  // Serves a required update with one detail changed, together with the real file. It suits the
  // cases that get as far as downloading; the others script the metadata alone.
  auto serve_required = [&](const std::function<void(JsonObject&)>& change) {
    JsonObject metadata = required();
    change(metadata);
    serve_metadata(metadata);
    serve_file(kExePath, exe_release_.path);
  };
  const std::vector<Case> cases = {
      {"wrong hash", [&] { serve_required([](JsonObject& m) { m["release"]["sha256"] = std::string(64, 'c'); }); },
       6, "required_update_failed", "Не удалось установить обязательное обновление."},
      {"wrong size",
       [&] { serve_required([this](JsonObject& m) { m["release"]["size"] = exe_release_.size - 1; }); }, 6,
       "required_update_failed", "Не удалось установить обязательное обновление."},
      {"huge size",
       [&] {
         JsonObject metadata = required();
         // 2^40 is 1099511627776, the number in the expected error. The shift needs the 64-bit
         // type, since it would be undefined for a 32-bit int.
         metadata["release"]["size"] = std::int64_t{1} << 40;
         serve_metadata(metadata);
       },
       0, "update_failed_fallback_local", "Remote release size exceeds limit: 1099511627776 > "},
      {"not JSON", [&] { server_.expect("GET", kMetadataPath, ScriptedResponse::text("<html>busy</html>")); }, 0,
       "update_failed_fallback_local", ""},
      {"nested 60,000 deep inside the release",
       [&] {
         // The text is well-formed JSON, only far deeper than the limit of 1000 levels, so the run
         // has to end with a recorded error and not with an exhausted stack.
         const std::string nested = std::string(60000, '[') + std::string(60000, ']');
         server_.expect("GET", kMetadataPath,
                        ScriptedResponse::text(R"({"status": "ok", "release": {"notes": )" + nested + "}}"));
       },
       0, "update_failed_fallback_local", "JSON nesting deeper than 1000 levels"},
      {"download from another host",
       [&] {
         JsonObject metadata = required();
         // Names under .invalid never resolve. The expected policy message therefore shows that
         // the address was refused for its host, not after a failed lookup.
         metadata["release"]["download_url"] = "http://updates.invalid/Tresk.exe";
         serve_metadata(metadata);
       },
       0, "update_failed_fallback_local", "Cross-host update URL is not allowed by policy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_older_app();
    const std::string installed_sha = file_sha256(box_.target_exe());
    c.script();
    const StartRun run = box_.run(server_args());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.stderr_text;
    const JsonObject state = box_.state();
    EXPECT_EQ(json_keys(state), kFailureKeys);
    EXPECT_EQ(state["last_result"], c.last_result);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // error begins with the prefix.
    EXPECT_EQ(state["last_error"].get<std::string>().rfind(c.last_error_prefix, 0), 0u) << state.dump();
    EXPECT_EQ(file_sha256(box_.target_exe()), installed_sha);
    // The application reports exactly when the launcher ends with 0; a blocked update must not
    // start it.
    EXPECT_EQ(box_.app_report().has_value(), c.exit_code == 0);
    expect_clean_app_folder();
    server_.verify();
  }
}

TEST_F(HostileServerTest, RedirectFromHttpsToHttpIsRefused) {
  const TestCertificates& certificates = test_certificates();
  TestUpdateServer tls_server(certificates.loopback);
  install_older_app();
  const std::string installed_sha = file_sha256(box_.target_exe());
  JsonObject metadata = exe_metadata();
  // Being required, the update turns refused downloads into status 6. An optional one could fall
  // back to the local executable.
  metadata["release"]["required_update"] = true;
  tls_server.expect("GET", kMetadataPath, ScriptedResponse::text(metadata.dump()));
  ScriptedResponse redirect;
  // The target is a real address on the running plain-http server, so a launcher that followed the
  // redirect would show up in that server's request list.
  redirect.redirect_to = server_.url(kExePath);
  tls_server.expect("GET", kExePath, redirect);
  // The fallback addresses redirect in the same way, so no download candidate offers a way round
  // the refusal.
  for (const char* path : {kFallbackPath1, kFallbackPath2}) {
    tls_server.expect("GET", path, redirect);
  }
  // The test CA has to be accepted, or the run would already fail at the metadata and never meet a
  // redirect. --allow-http is left out here.
  const StartRun run = box_.run({"--server-base-url", tls_server.base_url(), "--no-ui"},
                                {{"SSL_CERT_FILE", certificates.ca_file.string()}});
  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "required_update_failed");
  EXPECT_TRUE(server_.requests().empty()) << "the plain-http server was reached";
  EXPECT_EQ(file_sha256(box_.target_exe()), installed_sha);
  expect_clean_app_folder();
}

}  // namespace
}  // namespace orlamo::test
