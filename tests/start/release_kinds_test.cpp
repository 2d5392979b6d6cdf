// The built launcher installing real releases: a plain executable, zip and 7z
// archives, signed releases, fallback candidates, a recovering retry and a
// stalled download.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "start/end_to_end.h"
#include "support/archive_maker.h"
#include "support/host_tools.h"
#include "update/signature.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

using ReleaseKindsTest = EndToEndTest;

// Runs the launcher once for each archive type, with no executable installed at the start of the
// run, so the one that starts must have come out of the archive.
TEST_F(ReleaseKindsTest, ArchivesAreUnpackedAndTheirExecutableStarts) {
  // Both archives hold the executable below a folder, beside another file.
  const fs::path source = box_.root() / "release" / "archive-source";
  fs::create_directories(source / "bin");
  fs::copy_file(exe_release_.path, source / "bin" / "Tresk.exe");
  write_file(source / "readme.txt", "demo");
  const fs::path zip_path = box_.root() / "release" / "Tresk-2.0.zip";
  // The tool runs inside `source`, which keeps the stored names relative ("bin/Tresk.exe"). The
  // archive path must therefore be absolute, or it would be looked up below that folder.
  run_host_tool("zip", {"-q", "-r", fs::absolute(zip_path), "readme.txt", "bin"}, source);
  const fs::path sevenz_path = box_.root() / "release" / "Tresk-2.0.7z";
  make_7z(sevenz_path, source);
  box_.install_seven_zip();

  struct Case {
    std::string type;
    fs::path file;
  };
  for (const Case& c : {Case{"zip", zip_path}, Case{"7z", sevenz_path}}) {
    SCOPED_TRACE(c.type);
    // Without this the 7z pass would begin with the executable that the zip pass installed, which
    // already has the release's hash, and could succeed without unpacking anything.
    fs::remove(box_.target_exe());
    const ReleaseFile archive = describe_release(c.file);
    const std::string path = "/files/Tresk-2.0." + c.type;
    JsonObject metadata = release_metadata(archive, path, c.type, "2.0");
    // Two hashes are in play: describe_release covers the archive as it is downloaded, while
    // target_sha256 pins the executable inside it.
    metadata["release"]["target_sha256"] = exe_release_.sha256;
    serve_metadata(metadata);
    serve_file(path, c.file);
    const StartRun run = box_.run(server_args());
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], "updated");
    EXPECT_EQ(box_.state()["current_sha256"], exe_release_.sha256);
    EXPECT_TRUE(box_.find_log("Installed executable sha256 validated: " + exe_release_.sha256.substr(0, 12)));
    EXPECT_TRUE(box_.app_report()) << "the unpacked executable did not start";
    expect_clean_app_folder();
  }
}

// A required update whose archive must not be installed ends the run with
// status 6 and leaves the previous executable as it was: an executable that
// fails the pinned hash, or an archive that expands beyond the download limit
// (32 MiB here) while the download itself is small.
TEST_F(ReleaseKindsTest, ArchivesThatMustNotBeInstalledLeaveThePreviousExecutable) {
  const fs::path source = box_.root() / "release" / "refused-source";
  fs::create_directories(source);
  fs::copy_file(exe_release_.path, source / "Tresk.exe");
  const fs::path big_source = box_.root() / "release" / "big-source";
  fs::create_directories(big_source);
  fs::copy_file(exe_release_.path, big_source / "Tresk.exe");
  // 40,000,000 bytes exceed the limit of 32 MiB (33,554,432 bytes), but zeros pack so well that
  // the archive stays under the 2,000,000 bytes asserted below.
  write_file(big_source / "data.bin", std::string(40000000, '\0'));
  // Packs the contents of `dir` at the archive's root and names the archive after the folder, as
  // in "refused-source.zip". The 7z branch compresses at level 5; stored uncompressed, big-source
  // would exceed the limit as a download already.
  const auto pack = [&](const fs::path& dir, const std::string& type) {
    const fs::path archive = box_.root() / "release" / (dir.filename().string() + "." + type);
    if (type == "zip") {
      run_host_tool("zip", {"-q", "-r", fs::absolute(archive), "."}, dir);
    } else {
      run_host_tool("7zz", {"a", "-t7z", "-mx=5", "-bd", "-bso0", fs::absolute(archive), "."}, dir);
    }
    return archive;
  };
  struct Case {
    std::string type;
    fs::path archive;
    std::string target_sha;
    bool unpacked;  // the executable was found before the refusal
  };
  // Each pair breaks one rule only. The first two pin 64 times 'b', which has the length of a
  // SHA-256 in hex but is not the executable's hash; the last two pin the right hash, so only the
  // expanded size can refuse them.
  const std::vector<Case> cases = {
      {"zip", pack(source, "zip"), std::string(64, 'b'), true},
      {"7z", pack(source, "7z"), std::string(64, 'b'), true},
      {"zip", pack(big_source, "zip"), exe_release_.sha256, false},
      {"7z", pack(big_source, "7z"), exe_release_.sha256, false},
  };
  box_.install_seven_zip();
  install_older_app();
  // Read once before the loop: each case must leave these bytes alone, so every later case
  // compares with the same copy.
  const std::string previous = read_file(box_.target_exe());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.filename().string());
    const ReleaseFile archive = describe_release(c.archive);
    // Keeps the size cases meaningful: a large archive could be refused as a download, and the
    // expansion would never be tested.
    ASSERT_LT(archive.size, 2'000'000);
    const std::string path = "/files/" + c.archive.filename().string();
    JsonObject metadata = release_metadata(archive, path, c.type, "2.0");
    metadata["release"]["target_sha256"] = c.target_sha;
    metadata["release"]["required_update"] = true;
    serve_metadata(metadata);
    serve_file(path, c.archive);
    // The log is searched after each run. An "extraction resolved" entry left by a hash case would
    // make the size cases, which must not have one, fail.
    fs::remove(box_.log_path());

    const StartRun run =
        box_.run(server_args({"--max-download-mb", "32", "--7z-path", (box_.app_dir() / "7zr.exe").string()}));

    EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the contents
    // of two executables.
    EXPECT_TRUE(read_file(box_.target_exe()) == previous) << "the previous executable was replaced";
    EXPECT_FALSE(fs::exists(box_.app_dir() / "Tresk.prev.exe"));
    // Shows where the refusal came: a wrong hash is noticed after the executable was found in the
    // archive, too large an expansion before that.
    EXPECT_EQ(box_.find_log("Archive extraction resolved target=").has_value(), c.unpacked);
    EXPECT_FALSE(box_.find_log("Replacing executable"));
    EXPECT_FALSE(box_.app_report());
    expect_clean_app_folder();
  }
}

// Runs the launcher twice with the same key and the same release; only the signature in the
// metadata changes between the runs.
TEST_F(ReleaseKindsTest, SignatureRequiredModeInstallsOnlyAVerifiedRelease) {
  const fs::path key = box_.root() / "release" / "signing.pem";
  const std::string public_pem = make_rsa_key(key);
  const std::string download_url = server_.url(kExePath);
  const std::string good = openssl_pss_sign_b64(
      key, signature_payload("2.0", exe_release_.sha256, exe_release_.size, download_url));
  // A genuine signature by the right key, but over version 2.1 instead of 2.0. It has to be
  // refused because the signed payload differs, not because it is malformed.
  const std::string other = openssl_pss_sign_b64(
      key, signature_payload("2.1", exe_release_.sha256, exe_release_.size, download_url));

  // Zero retries let the refused first step lead straight to the final check for the executable,
  // so one metadata answer is enough for the first run.
  const std::map<std::string, std::string> env{{"TRESKAPP_UPDATE_PUBKEY_PEM", public_pem},
                                               {"TRESKAPP_START_REDOWNLOAD_RETRIES", "0"}};
  JsonObject metadata = exe_metadata();
  metadata["release"]["signature_b64"] = other;
  serve_metadata(metadata);
  accept_issue_reports();
  StartRun run = box_.run(server_args({"--require-signature"}), env);
  // Status 2 is the missing executable: nothing was installed before, and the refused release was
  // not installed either.
  EXPECT_EQ(run.exit_code, 2) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_error"], "Release signature validation is required but failed");
  // The signature is checked before the download, so a refused release costs no request for the
  // file.
  EXPECT_TRUE(server_.requests_for(kExePath).empty());

  metadata["release"]["signature_b64"] = good;
  serve_metadata(metadata);
  serve_file(kExePath, exe_release_.path);
  run = box_.run(server_args({"--require-signature"}), env);
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "updated");
  EXPECT_TRUE(box_.find_log("Release signature verification passed"));
  // The count shows that just one download source is left when a signature is required; the next
  // test shows a run without that option moving on to a fallback path.
  EXPECT_TRUE(box_.find_log("Download candidates prepared count=1 primary="));
}

// The primary path answers 404, so the launcher has to go on to the first fallback path within the
// same attempt and install the same executable from there.
TEST_F(ReleaseKindsTest, FallbackCandidateServesWhenThePrimaryFails) {
  serve_metadata(exe_metadata());
  server_.expect("GET", kExePath, ScriptedResponse::status_only(404));
  serve_file(kFallbackPath1, exe_release_.path);
  const StartRun run = box_.run(server_args());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(box_.find_log("Download source selected: " + server_.url(kFallbackPath1)));
  EXPECT_EQ(box_.state()["last_result"], "updated");
  EXPECT_TRUE(box_.app_report());
}

TEST_F(ReleaseKindsTest, RetryRecoversTheMissingExecutable) {
  accept_issue_reports();
  // Answers are used in order: the 502 fails the first step, and the good metadata that follows is
  // left for the retry.
  server_.expect("GET", kMetadataPath, ScriptedResponse::status_only(502));
  serve_metadata(exe_metadata());
  serve_file(kExePath, exe_release_.path);
  const StartRun run = box_.run(server_args());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  std::vector<std::string> events;
  for (const auto& request : server_.requests_for("/api/client/errors")) {
    events.push_back(JsonObject::parse(request.body)["event"]);
  }
  // The order matters: the missing executable is reported before the retry begins, the recovery
  // after it.
  EXPECT_EQ(events, (std::vector<std::string>{"start_target_missing_before_launch",
                                              "start_redownload_recovered"}));
  EXPECT_TRUE(box_.find_log("Target executable restored by redownload retry=1"));
  // The first step's failure stays recorded; the retry recorded its install.
  EXPECT_EQ(box_.state()["last_result"], "updated");
  EXPECT_EQ(box_.state()["last_error_type"], "HTTPError");
  EXPECT_TRUE(box_.app_report());
}

TEST_F(ReleaseKindsTest, StalledDownloadCountsAsNetworkUnavailable) {
  accept_issue_reports();
  serve_metadata(exe_metadata());
  // Sends the first 1024 bytes and then nothing more, without closing the connection. The
  // launcher's own timeout, set to 3 seconds below, has to end the wait.
  ScriptedResponse stall;
  stall.body_file = exe_release_.path;
  stall.pause_after = 1024;
  stall.pause_sec = ScriptedResponse::kStallForever;
  server_.expect("GET", kExePath, stall);
  // One candidate only, so one stall decides.
  const StartRun run = box_.run(server_args({"--timeout-sec", "3"}),
                                {{"TRESKAPP_START_REDOWNLOAD_RETRIES", "0"},
                                 {"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS", kExePath}});
  EXPECT_EQ(run.exit_code, 2) << run.stderr_text;
  const std::vector<RecordedRequest> reports = server_.requests_for("/api/client/errors");
  ASSERT_FALSE(reports.empty());
  const JsonObject final_report = JsonObject::parse(reports.back().body);
  EXPECT_EQ(final_report["event"], "start_target_missing_final");
  // A stall counts as being offline although the server did answer the metadata request and began
  // the download.
  EXPECT_EQ(final_report["context"]["offline_detected"], 1);
  expect_clean_app_folder();
}

}  // namespace
}  // namespace orlamo::test
