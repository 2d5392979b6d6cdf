// A broken or hostile update server never costs the user the executable that
// was installed, never leaves temporary files behind, and ends the run with
// the status that names the case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

// Each of these runs must end by itself; the limit only keeps a fault from
// hanging the test.
constexpr std::chrono::seconds kRunLimit{120};
constexpr const char* kStallText = "Загрузка не отвечает слишком долго. Проверьте интернет и повторите запуск.";

TEST_F(HostileServerTest, DownloadHeadThatNeverEndsFailsTheCandidateLikeAStall) {
  // A header line, or an interim answer, every 2 s keeps the 3 s socket
  // time-out from firing: only the head's bound ends each candidate. As after
  // a stall, the next candidate is tried, and a required update that fails so
  // counts as an unreachable network: the installed application starts.
  install_older_app();
  const std::string installed_sha = file_sha256(box_.target_exe());
  JsonObject metadata = exe_metadata();
  metadata["release"]["required_update"] = true;
  serve_metadata(metadata);
  using Head = ScriptedResponse::EndlessHead;
  const std::pair<const char*, Head> candidates[] = {{kExePath, Head::kHeaderLines},
                                                     {kFallbackPath1, Head::kInterimAnswers}};
  for (const auto& [path, form] : candidates) {
    ScriptedResponse endless;
    endless.endless_head = form;
    endless.endless_head_sec = 2;
    server_.expect("GET", path, endless);
  }
  const StartRun run = box_.run_within(kRunLimit, server_args({"--timeout-sec", "3"}),
                                       {{"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS", kFallbackPath1}});
  ASSERT_FALSE(run.cut) << "the run did not end within " << kRunLimit.count() << " s";
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  const JsonObject state = box_.state();
  EXPECT_EQ(state["last_result"], "update_failed_fallback_local");
  EXPECT_EQ(state["last_error"], std::string("Failed to download release from all candidates: ") + kStallText);
  std::vector<std::string> failed_attempts;
  for (const std::string& message : box_.log_messages()) {
    if (message.starts_with("Download attempt failed ")) failed_attempts.push_back(message);
  }
  ASSERT_EQ(failed_attempts.size(), 2u);
  for (std::size_t i = 0; i < failed_attempts.size(); ++i) {
    EXPECT_EQ(failed_attempts[i], "Download attempt failed idx=" + std::to_string(i + 1) + "/2 url=" +
                                      server_.url(candidates[i].first) + " err=" + kStallText);
  }
  EXPECT_EQ(file_sha256(box_.target_exe()), installed_sha);
  EXPECT_TRUE(box_.app_report());
  expect_clean_app_folder();
}

TEST_F(HostileServerTest, IssueReportThatNeverEndsIsCutAndTheRunGoesOnToItsStatus) {
  // The executable is missing and no retry runs: two reports, the first
  // answered with an endless chunked body at 100 B/s, the second with a header
  // line every 2 s. Each is cut at the report's bound (4 x 3 s), costs one
  // DEBUG line, and the run ends with 2 as without a server.
  ScriptedResponse endless_body;
  endless_body.endless = true;
  endless_body.chunked = true;
  endless_body.trickle_bytes = 50;
  endless_body.trickle_sec = 0.5;
  server_.expect("POST", "/api/client/errors", endless_body);
  ScriptedResponse endless_head;
  endless_head.endless_head = ScriptedResponse::EndlessHead::kHeaderLines;
  endless_head.endless_head_sec = 2;
  server_.expect("POST", "/api/client/errors", endless_head);
  const StartRun run =
      box_.run_within(kRunLimit, server_args({"--skip-update", "--timeout-sec", "3", "--log-level", "DEBUG"}),
                      {{"TRESKAPP_START_REDOWNLOAD_RETRIES", "0"}});
  ASSERT_FALSE(run.cut) << "the run did not end within " << kRunLimit.count() << " s";
  EXPECT_EQ(run.exit_code, 2) << run.stderr_text;
  EXPECT_FALSE(box_.app_report());
  std::vector<std::string> events;
  for (const JsonObject& report : issue_reports()) events.push_back(report["event"]);
  EXPECT_EQ(events, (std::vector<std::string>{"start_target_missing_before_launch", "start_target_missing_final"}));
  for (const std::string& event : events) {
    EXPECT_TRUE(box_.find_log("Issue report failed event=" + event +
                              " err=timed out: the exchange took more than 12 s"))
        << event;
  }
  EXPECT_FALSE(box_.find_log("Issue report sent "));
  EXPECT_FALSE(std::filesystem::exists(box_.state_path()));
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
