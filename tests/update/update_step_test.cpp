// The update step against the scripted server, in process: the decision
// table, the candidate loop, the checks after the download and the records.
#include "update/update_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "records/files.h"
#include "records/hash_cache.h"
#include "support/archive_maker.h"
#include "support/launcher_run.h"
#include "support/log_capture.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::ScriptedResponse;

constexpr const char* kMetadataPath = "/api/client/bootstrap/latest";
constexpr const char* kReleasePath = "/files/Tresk-2.0.exe";

// A baseline in which the optional checks are off, so plain HTTP and unsigned releases pass; a
// test then changes single fields of cfg_. With redownload_retries at 0, a failing download
// address is asked once. The size limit is 64 MiB, far above the 14-byte release.
LauncherConfig test_config(const std::string& base_url) {
  return LauncherConfig{
      .server_base_url = base_url,
      .metadata_path = kMetadataPath,
      .app_exe_name = "Tresk.exe",
      .state_file_name = "start_state.json",
      .version_file_name = "Tresk.version",
      .timeout_sec = 5,
      .max_download_bytes = 64 * 1024 * 1024,
      .require_https = false,
      .require_signature = false,
      .allow_cross_host = false,
      .update_pubkey_pem = "",
      .skip_update = false,
      .log_level = "DEBUG",
      .log_console = false,
      .enable_logs = false,
      .show_ui = false,
      .wait_app_ready_sec = 1,
      .redownload_retries = 0,
      .strict_update = false,
      .enforce_start_launch = true,
      .seven_zip_path = "",
  };
}

// A test prepares the application folder, scripts the server's replies, calls run() and then reads
// the log, the records and the files. GoogleTest builds a new fixture object for each test, so
// folder, server and log start fresh.
class UpdateStepTest : public ::testing::Test {
 protected:
  UpdateStepTest() {
    // The release lies beside the application folder, not in it, so listings of that folder show
    // just what the test or the update step put there.
    test::write_file(dir_ / "new.bin", "new build 2.0\n");
    release_ = test::describe_release(dir_ / "new.bin");
    fs::create_directories(app_dir_);
  }

  // The null ui means that nobody can be asked: required updates go ahead and optional ones are
  // declined.
  UpdateStepParams params() {
    return UpdateStepParams{
        .app_dir = app_dir_,
        .target_exe = target_exe(),
        .state_path = app_dir_ / "start_state.json",
        .version_path = app_dir_ / "Tresk.version",
        .logger = log_.logger(),
        .ui = nullptr,
    };
  }
  void run() { update_if_needed(cfg_, params()); }

  fs::path target_exe() const { return app_dir_ / "Tresk.exe"; }
  // Reads the file again at each call, so a copy taken before a second run() does not follow it.
  JsonObject state() const { return load_json_file(app_dir_ / "start_state.json"); }

  JsonObject exe_metadata(const std::string& version = "2.0") const {
    return test::release_metadata(release_, kReleasePath, "exe", version);
  }
  // Called once before each run: a test that runs the step twice queues the document twice.
  void serve_metadata(const JsonObject& metadata) {
    server_.expect("GET", kMetadataPath, ScriptedResponse::text(metadata.dump()));
  }
  // The path is a parameter so that the same bytes can be served from a fallback address.
  void serve_release(const std::string& path = kReleasePath) {
    ScriptedResponse response;
    response.body_file = release_.path;
    server_.expect("GET", path, response);
  }
  // The latest message of the log that starts with `prefix`, or "".
  std::string log_line(const std::string& prefix) const {
    const std::vector<std::string> messages = log_.messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      // rfind with position 0 can match only at the very start, which makes it a prefix test that
      // does not search the rest of the message.
      if (it->rfind(prefix, 0) == 0) {
        return *it;
      }
    }
    // Comparing the result with "" therefore tells whether such a message was logged at all.
    return {};
  }
  std::vector<std::string> app_dir_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted. The order is by byte value, which
    // puts "Tresk.exe" before "start_state.json".
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  fs::path app_dir_ = dir_ / "app";
  test::TestUpdateServer server_;
  test::CapturingLogger log_;
  // Uses server_ in its initialiser, so server_ must stay declared above it, as dir_ must above
  // app_dir_.
  LauncherConfig cfg_ = test_config(server_.base_url());
  test::ReleaseFile release_;
};

TEST_F(UpdateStepTest, SkippedOrDisabledStepTouchesNothing) {
  struct Case {
    bool skip_update;
    std::string base_url;
    std::string line;
  };
  // The second address consists of blanks and slashes and counts as empty. Its case also sets
  // skip_update back to false, so the first case cannot explain its result.
  for (const Case& c : {Case{true, server_.base_url(), "Update check skipped by CLI flag"},
                        Case{false, " /// ", "Update disabled: empty server base URL"}}) {
    SCOPED_TRACE(c.line);
    cfg_.skip_update = c.skip_update;
    cfg_.server_base_url = c.base_url;
    run();
    EXPECT_NE(log_line(c.line), "");
    EXPECT_TRUE(app_dir_names().empty());
  }
  // Not even the metadata is asked for, in either case.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateStepTest, DocumentWithoutValidReleaseEndsNormallyWithoutRecords) {
  JsonObject metadata = exe_metadata();
  // Only the status is changed; the release part stays complete, so the status alone makes the
  // document count as having no valid release. The run returns without an error.
  metadata["status"] = "maintenance";
  serve_metadata(metadata);
  run();
  EXPECT_EQ(log_line("No valid release"), "No valid release in metadata response (status='maintenance')");
  EXPECT_TRUE(app_dir_names().empty());
}

TEST_F(UpdateStepTest, SizeLimitIsCheckedBeforeTheLocalExecutable) {
  // A copy of the release as the local executable makes it current, so the first run ends early
  // and needs no download.
  fs::copy_file(release_.path, target_exe());
  cfg_.max_download_bytes = release_.size;
  serve_metadata(exe_metadata());
  run();  // equal to the limit: passes, and the executable is current
  EXPECT_EQ(state()["last_result"], "already_latest");

  // The release has 14 bytes: a limit of 14 passed above, a limit of 13 is refused. The executable
  // is still current, so the error shows that the size is judged first.
  cfg_.max_download_bytes = release_.size - 1;
  serve_metadata(exe_metadata());
  try {
    run();
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message(), "Remote release size exceeds limit: " + std::to_string(release_.size) +
                                   " > " + std::to_string(release_.size - 1));
  }
  // The release line is the last one logged, so nothing about the local executable was reported
  // before the error.
  EXPECT_EQ(log_.messages().back().rfind("Remote release version=2.0", 0), 0u);
}

TEST_F(UpdateStepTest, UpToDateRules) {
  struct Case {
    std::string name;
    std::string artifact_type;
    bool pin_target_sha;
    std::string version_file;
    std::string reason;
  };
  // Each case leaves one ground for being current. An exe release is compared by its own hash. For
  // an archive, a pinned target hash wins although the version file says 1.0; without one, the
  // equal version 2.0 has to do, as the archive's hash says nothing about the executable.
  const std::vector<Case> cases = {
      {"exe hash", "exe", false, "", "artifact_sha"},
      {"target hash", "zip", true, "1.0", "target_sha"},
      {"archive version", "zip", false, "2.0", "version_match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so records of the case before must be cleared.
    fs::remove_all(app_dir_);
    fs::create_directories(app_dir_);
    fs::copy_file(release_.path, target_exe());
    if (!c.version_file.empty()) {
      write_text_file_atomic(app_dir_ / "Tresk.version", c.version_file + "\n");
    }
    // Plain text will do, because an up-to-date executable means the archive is neither fetched
    // nor opened.
    test::write_file(dir_ / "archive.zip", "stands for an archive");
    const auto archive = test::describe_release(dir_ / "archive.zip");
    JsonObject metadata = c.artifact_type == "exe" ? exe_metadata()
                                                   : test::release_metadata(archive, "/r.zip", "zip", "2.0");
    if (c.pin_target_sha) {
      metadata["release"]["target_sha256"] = release_.sha256;
    }
    serve_metadata(metadata);
    run();
    EXPECT_EQ(log_line("Executable is up to date"), "Executable is up to date reason=" + c.reason);
    const JsonObject record = state();
    EXPECT_EQ(test::json_keys(record),
              (std::vector<std::string>{"last_check_utc", "current_version", "current_sha256", "last_result"}));
    EXPECT_EQ(record["current_version"], "2.0");
    // The record holds the executable's hash where the document gives it, and otherwise the hash
    // of the archive.
    EXPECT_EQ(record["current_sha256"], c.pin_target_sha || c.artifact_type == "exe" ? release_.sha256
                                                                                      : archive.sha256);
    EXPECT_EQ(record["last_result"], "already_latest");
    // The file is brought to the release's version in every case: created in the first, changed
    // from 1.0 in the second.
    EXPECT_EQ(read_text_file(app_dir_ / "Tresk.version"), "2.0\n");
  }
}

TEST_F(UpdateStepTest, ExecutableUnchangedSinceItsHashWasTakenIsNotReadAgain) {
  // The cache claims the release's hash for other bytes: only a step that
  // trusts it for the unchanged file finds the executable current.
  test::write_file(target_exe(), "old build 1.0\n");
  if (!platform::file_identity(target_exe()).tracks_every_write) {
    GTEST_SKIP() << "the temporary folder's file system may keep a file's identity through a "
                    "write, so the cache is off there";
  }
  const fs::path cache = app_dir_ / kHashCacheFileName;
  detail::store_hash_cache_entry(cache, target_exe(), platform::file_identity(target_exe()),
                                 release_.sha256);
  JsonObject metadata = exe_metadata();
  metadata["release"]["required_update"] = true;  // goes ahead without a window
  serve_metadata(metadata);
  run();
  EXPECT_EQ(log_line("Executable is up to date"), "Executable is up to date reason=artifact_sha");
  EXPECT_EQ(log_line("Local executable sha="),
            "Local executable sha=" + release_.sha256.substr(0, 12));

  // Written again: read again, found old, replaced.
  test::write_file(target_exe(), "old build 1.1\n");
  serve_metadata(metadata);
  serve_release();
  run();
  EXPECT_EQ(state()["last_result"], "updated");
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
}

TEST_F(UpdateStepTest, MatchingVersionWithDifferentHashReplacesTheExecutable) {
  // The version file claims 2.0 while the bytes are not those of the release, so hash and version
  // disagree and the hash has to win.
  test::write_file(target_exe(), "old build 2.0\n");
  write_text_file_atomic(app_dir_ / "Tresk.version", "2.0\n");
  JsonObject metadata = exe_metadata();
  metadata["release"]["required_update"] = true;  // goes ahead without a window
  serve_metadata(metadata);
  serve_release();
  run();
  EXPECT_EQ(log_line("Version file matches").rfind(
                "Version file matches remote version but local executable hash differs; forcing "
                "re-download local_sha=",
                0),
            0u);
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
  // The replaced executable is kept under this name; the listing below shows that nothing else,
  // such as the download, remains.
  EXPECT_EQ(test::read_file(app_dir_ / "Tresk.prev.exe"), "old build 2.0\n");
  EXPECT_EQ(state()["last_result"], "updated");
  EXPECT_EQ(read_text_file(app_dir_ / "Tresk.version"), "2.0\n");
  EXPECT_EQ(app_dir_names(), (std::vector<std::string>{"Tresk.exe", "Tresk.prev.exe", "Tresk.version",
                                                       "start_state.json"}));
  EXPECT_NE(log_line("Temporary download file cleaned: "), "");
}

TEST_F(UpdateStepTest, OptionalUpdateWithoutWindowIsSkippedAndLaterKeysKeepTheirPlace) {
  test::write_file(target_exe(), "old build 1.0\n");
  write_text_file_atomic(app_dir_ / "Tresk.version", "1.0\n");
  // The document does not mark the update as required and sets no minimum, so with an executable
  // present and no window it is declined without a download.
  serve_metadata(exe_metadata());
  run();
  JsonObject record = state();
  const std::vector<std::string> declined_keys{"last_check_utc", "current_version", "current_sha256",
                                               "required_update", "minimum_supported_version",
                                               "last_result"};
  // The order of the keys is compared too. After the second run the same list must come back, so
  // updating the record changes values where they stand.
  EXPECT_EQ(test::json_keys(record), declined_keys);
  EXPECT_EQ(record["required_update"], false);
  EXPECT_EQ(record["minimum_supported_version"], "");
  EXPECT_EQ(record["last_result"], "optional_update_skipped");
  EXPECT_NE(log_line("Optional update skipped by user"), "");

  // A minimum above the local version makes the next update required, and a
  // required update goes ahead without a window.
  JsonObject metadata = exe_metadata();
  // 1.0 is below 1.5, which makes the update required although the document's own flag stays off.
  metadata["release"]["minimum_supported_version"] = "1.5";
  serve_metadata(metadata);
  serve_release();
  run();
  record = state();
  EXPECT_EQ(test::json_keys(record), declined_keys);
  // The record still says false after a required update. The log line keeps the two grounds apart:
  // the flag is 0, the minimum 1.
  EXPECT_EQ(record["required_update"], false);
  EXPECT_EQ(record["last_result"], "updated");
  EXPECT_EQ(log_line("Update policy evaluated"),
            "Update policy evaluated update_required=1 required_flag=0 required_due_minimum=1 "
            "local_version=1.0 minimum_supported_version=1.5 target_exists=1");
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
}

TEST_F(UpdateStepTest, SignatureRequiredModeRefusesAnUnsignedRelease) {
  cfg_.require_signature = true;
  serve_metadata(exe_metadata());
  try {
    run();
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message(), "Release signature validation is required but failed");
  }
  // The refusal comes before the download: the release address is never requested, and the folder
  // stays empty.
  EXPECT_EQ(server_.requests_for(kReleasePath).size(), 0u);
  EXPECT_TRUE(app_dir_names().empty());
}

TEST_F(UpdateStepTest, FallbackCandidateServesWhenThePrimaryFails) {
  // No local executable exists, so the update goes ahead without a window although the document
  // does not mark it as required. Several tests below rely on this.
  serve_metadata(exe_metadata());
  // The first of three candidates answers 503, the second delivers, and the third is never needed.
  // The log counts from 1, hence idx=1/3.
  server_.expect("GET", kReleasePath, ScriptedResponse::status_only(503));
  serve_release("/api/client/bootstrap/download");
  run();
  EXPECT_EQ(log_line("Download candidates prepared"),
            "Download candidates prepared count=3 primary=" + server_.url(kReleasePath));
  EXPECT_EQ(log_line("Download attempt failed"), "Download attempt failed idx=1/3 url=" +
                                                     server_.url(kReleasePath) +
                                                     " err=HTTP Error 503: Service Unavailable");
  EXPECT_EQ(log_line("Download source selected"),
            "Download source selected: " + server_.url("/api/client/bootstrap/download"));
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
}

TEST_F(UpdateStepTest, RequiredUpdateDownloadFailureDependsOnTheLastError) {
  // Not reachable: the plain error, so that the main flow goes on locally.
  serve_metadata(exe_metadata());
  // Every candidate has its connection reset, so no HTTP status ever arrives and the last error is
  // a network failure.
  ScriptedResponse reset;
  reset.reset_after = 0;
  reset.times = 0;
  for (const char* path : {kReleasePath, "/api/client/bootstrap/download", "/download/client/windows/latest"}) {
    server_.always("GET", path, reset);
  }
  // MandatoryUpdateError has its own handler first, so it cannot pass for the plain RuntimeError
  // expected here.
  try {
    run();
    FAIL() << "no error";
  } catch (const MandatoryUpdateError& error) {
    FAIL() << "network failure became " << error.message();
  } catch (const RuntimeError& error) {
    // Only the start is compared, since the rest depends on the system's wording; the underlying
    // error must still be attached as the cause.
    EXPECT_EQ(error.message().rfind("Failed to download release from all candidates: ", 0), 0u);
    ASSERT_NE(error.cause(), nullptr);
  }
  EXPECT_EQ(server_.requests_for(kReleasePath).size(), 1u);
  EXPECT_TRUE(app_dir_names().empty());
}

TEST_F(UpdateStepTest, RequiredUpdateFailingOtherwiseBlocksTheLaunch) {
  serve_metadata(exe_metadata());
  for (const char* path : {kReleasePath, "/api/client/bootstrap/download", "/download/client/windows/latest"}) {
    // Unlike a reset connection, a 404 is a reply from a server that was reached. With all
    // candidates refused in this way, the missing update blocks the launch.
    server_.expect("GET", path, ScriptedResponse::status_only(404));
  }
  try {
    run();
    FAIL() << "no error";
  } catch (const MandatoryUpdateError& error) {
    EXPECT_EQ(error.user_message(), "Не удалось установить обязательное обновление. Повторите запуск позже.");
    // The result travels in the error for the caller to record; the empty folder below shows that
    // the step itself wrote no state file.
    EXPECT_EQ(error.state_result(), "required_update_failed");
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), "HTTP Error 404: Not Found");
  }
  EXPECT_TRUE(app_dir_names().empty());
}

TEST_F(UpdateStepTest, ChecksAfterTheDownloadBlockARequiredUpdate) {
  struct Case {
    std::string name;
    std::function<void(JsonObject&)> change;
    std::string cause;
    bool installed;
  };
  // Each change breaks one check and leaves the others intact. The first announces 15 bytes where
  // 14 arrive. The third passes size and hash and is noticed only once the executable is in place,
  // after which it must be gone again, as no earlier one existed to return to.
  const std::vector<Case> cases = {
      {"size", [this](JsonObject& m) { m["release"]["size"] = release_.size + 1; },
       "Release size mismatch: expected=" + std::to_string(release_.size + 1) +
           ", got=" + std::to_string(release_.size),
       false},
      {"hash", [](JsonObject& m) { m["release"]["sha256"] = std::string(64, 'a'); }, "Release sha256 mismatch",
       false},
      {"installed hash", [](JsonObject& m) { m["release"]["target_sha256"] = std::string(64, 'b'); },
       "Installed executable sha256 mismatch", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts every case without an executable, which is what makes the update required.
    fs::remove_all(app_dir_);
    fs::create_directories(app_dir_);
    JsonObject metadata = exe_metadata();
    c.change(metadata);
    serve_metadata(metadata);
    serve_release();
    try {
      run();
      // ADD_FAILURE lets the loop go on with the next case; FAIL would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const MandatoryUpdateError& error) {
      EXPECT_EQ(error.state_result(), "required_update_failed");
      ASSERT_NE(error.cause(), nullptr);
      EXPECT_EQ(error.cause()->message(), c.cause);
    }
    EXPECT_EQ(fs::exists(target_exe()), c.installed);
    EXPECT_FALSE(fs::exists(app_dir_ / "start_state.json"));
    // A count of 0 also rules out a left-over download or a previous copy.
    EXPECT_EQ(app_dir_names().size(), c.installed ? 1u : 0u);
  }
}

TEST_F(UpdateStepTest, ArchiveWithoutPinnedHashIsInstalledWithAWarning) {
  // The executable sits in a subfolder of the archive and must still end up directly in the
  // application folder.
  test::make_zip(dir_ / "r.zip", {{.name = "bin/Tresk.exe", .data = "new build 2.0\n"}});
  const auto archive = test::describe_release(dir_ / "r.zip");
  serve_metadata(test::release_metadata(archive, "/r.zip", "zip", ""));
  ScriptedResponse response;
  response.body_file = archive.path;
  server_.expect("GET", "/r.zip", response);
  run();
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
  EXPECT_NE(log_line("Archive update has no target_sha256"), "");
  // Without a version the version file stays absent.
  EXPECT_EQ(app_dir_names(), (std::vector<std::string>{"Tresk.exe", "start_state.json"}));
  // No hash of the executable is pinned, so the archive's own hash is recorded.
  EXPECT_EQ(state()["current_sha256"], archive.sha256);
}

TEST_F(UpdateStepTest, CurrentReleaseWithoutVersionLeavesTheVersionFile) {
  fs::copy_file(release_.path, target_exe());
  write_text_file_atomic(app_dir_ / "Tresk.version", "1.0\n");
  serve_metadata(exe_metadata(""));
  // The executable matches by hash, so the run ends as current despite the empty version. The
  // state takes over the empty text, but the version file keeps its 1.0, since there is nothing
  // better to write.
  run();
  EXPECT_EQ(state()["last_result"], "already_latest");
  EXPECT_EQ(state()["current_version"], "");
  EXPECT_EQ(read_text_file(app_dir_ / "Tresk.version"), "1.0\n");
  EXPECT_EQ(log_line("Version file updated"), "");
}

TEST_F(UpdateStepTest, VersionWriteFailingAfterTheInstallationBlocksARequiredUpdate) {
  // A file can be renamed over neither a folder nor its contents, so the write of the version file
  // fails at its last step.
  fs::create_directories(app_dir_ / "Tresk.version" / "occupied");  // cannot be replaced by a file
  serve_metadata(exe_metadata());
  serve_release();
  try {
    run();
    FAIL() << "no error";
  } catch (const MandatoryUpdateError& error) {
    EXPECT_EQ(error.state_result(), "required_update_failed");
    ASSERT_NE(error.cause(), nullptr);
    // The original system error must be reachable through the cause, not just as text in a
    // message.
    EXPECT_NE(dynamic_cast<const OSError*>(error.cause().get()), nullptr) << error.cause()->message();
  }
  // The order of the steps shows here: executable and state are written before the version file,
  // so both already describe the new release when the error comes.
  EXPECT_EQ(test::read_file(target_exe()), "new build 2.0\n");
  EXPECT_EQ(state()["last_result"], "updated");
  // The temporary download is removed on this failing path too. Tresk.version in the listing below
  // is the folder made at the start.
  EXPECT_NE(log_line("Temporary download file cleaned: "), "");
  EXPECT_EQ(app_dir_names(), (std::vector<std::string>{"Tresk.exe", "Tresk.version", "start_state.json"}));
}

}  // namespace
}  // namespace orlamo
