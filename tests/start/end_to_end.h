// Shared set-up of the end-to-end tests: a sandboxed application folder with
// the built launcher, the scripted update server, and a release made of the
// test application.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "records/files.h"
#include "support/archive_maker.h"
#include "support/host_tools.h"
#include "support/launcher_run.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/test_server.h"

namespace orlamo::test {

inline constexpr const char* kMetadataPath = "/api/client/bootstrap/latest";
inline constexpr const char* kExePath = "/files/Tresk-2.0.exe";
inline constexpr const char* kFallbackPath1 = "/api/client/bootstrap/download";
inline constexpr const char* kFallbackPath2 = "/download/client/windows/latest";
inline constexpr const char* kUnreachableBase = "http://127.0.0.1:1";

inline const std::vector<std::string> kFailureKeys{"last_check_utc", "last_result", "last_error",
                                                   "last_error_type"};
inline const std::vector<std::string> kOutcomeKeys{"last_check_utc", "current_version", "current_sha256",
                                                   "last_result"};

// The environment for a launcher run under a tracer (strace): LeakSanitizer
// cannot run there; a sanitizer build checks leaks in the untraced runs.
inline std::map<std::string, std::string> traced_env() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
}

class EndToEndTest : public ::testing::Test {
 protected:
  // The application folder is `app_folder` (UTF-8) in the sandbox.
  explicit EndToEndTest(const std::string& app_folder = "app") : box_(app_folder) {
    std::filesystem::create_directories(box_.root() / "release");
    std::filesystem::copy_file(test_app_path(), box_.root() / "release" / "Tresk-2.0.exe");
    exe_release_ = describe_release(box_.root() / "release" / "Tresk-2.0.exe");
  }

  // Puts an older build of the test application in place: the same program
  // with other bytes after its end, so its hash differs from the release's.
  void install_older_app() const {
    box_.install_test_app();
    std::ofstream(box_.target_exe(), std::ios::binary | std::ios::app) << "older build";
  }

  // The release as `type`: the test application itself, or a zip or 7z
  // archive holding it as bin/Tresk.exe beside another file.
  std::filesystem::path release_of_kind(const std::string& type) const {
    if (type == "exe") return exe_release_.path;
    const std::filesystem::path source = box_.root() / "release" / ("source-" + type);
    std::filesystem::create_directories(source / "bin");
    std::filesystem::copy_file(exe_release_.path, source / "bin" / "Tresk.exe",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(source / "readme.txt", "demo");
    const std::filesystem::path archive = box_.root() / "release" / ("Tresk-2.0." + type);
    std::filesystem::remove(archive);
    if (type == "zip") {
      run_host_tool("zip", {"-q", "-r", std::filesystem::absolute(archive), "readme.txt", "bin"},
                    source);
    } else {
      make_7z(archive, source);
    }
    return archive;
  }
  // Where the server offers release_of_kind(type).
  static std::string release_path_of_kind(const std::string& type) {
    return type == "exe" ? kExePath : "/files/Tresk-2.0." + type;
  }
  // A required release (without a window an optional one is skipped) of
  // `type` in `file`; an archive's executable is pinned by target_sha256.
  JsonObject required_metadata(const std::string& type, const std::filesystem::path& file) const {
    JsonObject metadata = type == "exe" ? exe_metadata()
                                        : release_metadata(describe_release(file),
                                                           release_path_of_kind(type), type, "2.0");
    if (type != "exe") metadata["release"]["target_sha256"] = exe_release_.sha256;
    metadata["release"]["required_update"] = true;
    return metadata;
  }

  // The options that point the launcher at the test server, without a window.
  std::vector<std::string> server_args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"--server-base-url", server_.base_url(), "--allow-http", "--no-ui"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  JsonObject exe_metadata(const std::string& version = "2.0") const {
    return release_metadata(exe_release_, kExePath, "exe", version);
  }
  void serve_metadata(const JsonObject& metadata, int times = 1) {
    ScriptedResponse response = ScriptedResponse::text(metadata.dump());
    response.times = times;
    server_.expect("GET", kMetadataPath, response);
  }
  void serve_file(const std::string& path, const std::filesystem::path& file) {
    ScriptedResponse response;
    response.body_file = file;
    server_.expect("GET", path, response);
  }
  // Every download candidate answers by resetting the connection.
  void reset_all_downloads() {
    ScriptedResponse reset;
    reset.reset_after = 0;
    reset.times = 0;
    for (const char* path : {kExePath, kFallbackPath1, kFallbackPath2}) {
      server_.always("GET", path, reset);
    }
  }
  void accept_issue_reports() {
    ScriptedResponse ok = ScriptedResponse::text("{}");
    ok.times = 0;
    server_.always("POST", "/api/client/errors", ok);
  }
  // The bodies of the issue reports the server received, in order.
  std::vector<JsonObject> issue_reports() {
    std::vector<JsonObject> reports;
    for (const auto& request : server_.requests_for("/api/client/errors")) {
      reports.push_back(JsonObject::parse(request.body));
    }
    return reports;
  }
  // Nothing of an update stays behind, and the launch token file is gone.
  void expect_clean_app_folder() const {
    EXPECT_EQ(box_.leftovers(), std::vector<std::string>{});
    const auto runtime = box_.local_app_data() / "OrlamoClient" / "runtime";
    if (std::filesystem::exists(runtime)) {
      EXPECT_TRUE(std::filesystem::is_empty(runtime));
    }
  }

  LauncherSandbox box_;
  TestUpdateServer server_;
  ReleaseFile exe_release_;
};

}  // namespace orlamo::test
