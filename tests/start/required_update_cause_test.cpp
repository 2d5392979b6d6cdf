// A required update that fails blocks the launch, and the log entry that says
// so carries the chain of causes down to the real failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "start/end_to_end.h"
#include "support/archive_maker.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Expected in three places: the state's last_error, the log message and the last line of the
// trace.
constexpr const char* kBlockedMessage =
    "Не удалось установить обязательное обновление. Повторите запуск позже.";

// A small disk mounted over a folder for the life of the object.
class SmallDisk {
 public:
  // A failed mount does not throw; its reason is kept in error_, so the caller must check error()
  // before relying on the size limit. A successful mount hides whatever the folder held before.
  SmallDisk(const fs::path& folder, std::uintmax_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    }
  }
  // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree at
  // once, even while a file on it is still open.
  ~SmallDisk() {
    if (error_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& error() const { return error_; }

 private:
  fs::path folder_;
  std::string error_;
};

// Each test passes the result of run_required to expect_blocked_with_cause, together with the hash
// of the executable taken before the run, since afterwards there would be nothing to compare with.
class RequiredUpdateCauseTest : public EndToEndTest {
 protected:
  // Serves `archive` as a required release of `type` and runs the launcher.
  StartRun run_required(const fs::path& archive, const std::string& type,
                        const std::map<std::string, std::string>& env = {}) {
    const ReleaseFile release = describe_release(archive);
    const std::string path = "/files/Tresk-2.0." + type;
    JsonObject metadata = release_metadata(release, path, type, "2.0");
    // Makes the failure block the launch; a failed optional update could fall back to the local
    // executable and end with another status.
    metadata["release"]["required_update"] = true;
    serve_metadata(metadata);
    serve_file(path, archive);
    return box_.run(server_args(), env);
  }

  // The run ended with status 6, recorded the blocked launch as the record
  // has always stored it, and logged `cause_line` in the entry's trace.
  void expect_blocked_with_cause(const StartRun& run, const std::string& cause_line,
                                 const std::string& installed_sha) {
    EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
    const JsonObject state = box_.state();
    EXPECT_EQ(state["last_result"], "required_update_failed");
    EXPECT_EQ(state["last_error"], kBlockedMessage);
    EXPECT_EQ(state["last_error_type"], "MandatoryUpdateError");
    // Keeps the last matching entry. If none was logged it stays empty, and the assertion below
    // leaves this helper before the entry is read.
    std::optional<LogFileEntry> blocked;
    for (const LogFileEntry& entry : box_.log_entries()) {
      if (entry.message.starts_with("Mandatory update blocked local launch: ")) blocked = entry;
    }
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->message,
              std::string("Mandatory update blocked local launch: ") + kBlockedMessage);
    // The line break in front ties the cause to the start of a line. The end is left open, so a
    // caller may pass just the beginning of the line.
    EXPECT_THAT(blocked->trace, HasSubstr("\n" + cause_line));
    EXPECT_THAT(blocked->trace,
                HasSubstr("The error above was the direct cause of the following error:"));
    // The trace runs from the innermost failure to the outermost, so the blocking error must come
    // last.
    EXPECT_THAT(blocked->trace, EndsWith(std::string("MandatoryUpdateError: ") + kBlockedMessage));
    EXPECT_EQ(file_sha256(box_.target_exe()), installed_sha);
    EXPECT_FALSE(box_.app_report());
    expect_clean_app_folder();
    server_.verify();
  }
};

TEST_F(RequiredUpdateCauseTest, BlockedLaunchLogsTheFailureBelowIt) {
  const fs::path release_dir = box_.root() / "release";
  fs::create_directories(release_dir / "with-exe");
  fs::copy_file(exe_release_.path, release_dir / "with-exe" / "Tresk.exe");
  const fs::path sevenz = release_dir / "Tresk-2.0.7z";
  make_7z(sevenz, release_dir / "with-exe");
  const fs::path without_exe = release_dir / "no-exe.zip";
  make_zip(without_exe, {{"readme.txt", "no executable here"}});
  // An empty folder as PATH hides any 7-Zip the host has, and this test puts none beside the
  // launcher, so the search for an extractor must fail.
  const fs::path empty_path = box_.root() / "empty-path";
  fs::create_directories(empty_path);

  // One failure comes before extraction can start, the other after the archive was read. Both must
  // reach the log as the cause of the same blocking error.
  const struct {
    const char* name;
    fs::path archive;
    std::string type;
    std::map<std::string, std::string> env;
    std::string cause_line;
  } cases[] = {
      {"7-Zip missing",
       sevenz,
       "7z",
       {{"PATH", empty_path.string()}},
       "RuntimeError: 7z extractor not found; set TRESKAPP_7Z_PATH or place 7zr.exe near "
       "start.exe"},
      {"executable not in the archive",
       without_exe,
       "zip",
       {},
       "RuntimeError: Target file not found in archive: Tresk.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_older_app();
    const std::string installed_sha = file_sha256(box_.target_exe());
    expect_blocked_with_cause(run_required(c.archive, c.type, c.env), c.cause_line, installed_sha);
  }
}

TEST_F(RequiredUpdateCauseTest, DiskFullDuringExtractionIsTheLoggedCause) {
  // The executable packs small and unpacks to more than the disk has left.
  const fs::path archive = box_.root() / "release" / "Tresk-2.0.zip";
  make_zip(archive, {{"Tresk.exe", std::string(8 * 1048576, 'x')}});
  // Copied aside first because the mount hides the application folder, including the launcher in
  // it.
  const fs::path launcher = box_.root() / "start.copy";
  fs::copy_file(box_.app_dir() / "start", launcher);
  // Worked out from the built files because their sizes vary. With a launcher of 5 MiB and a test
  // application of 1 MiB the disk gets 5 + 2 + 2 = 9 MiB.
  const std::uintmax_t programs = fs::file_size(launcher) + fs::file_size(test_app_path()) * 2;

  // Must come before the launcher and the older executable are put in place, or they would lie
  // hidden under the mount. As a local object it is unmounted before the fixture is torn down.
  SmallDisk disk(box_.app_dir(), programs + 2 * 1048576);
  ASSERT_EQ(disk.error(), "") << "mounting a small disk needs root";
  fs::copy_file(launcher, box_.app_dir() / "start");
  install_older_app();
  const std::string installed_sha = file_sha256(box_.target_exe());
  // Errno 28 is ENOSPC on Linux. The expected line stops at the application folder, so the name of
  // the file being written there does not matter.
  expect_blocked_with_cause(
      run_required(archive, "zip"),
      "OSError: [Errno 28] No space left on device: '" + box_.app_dir().string(), installed_sha);
}

}  // namespace
}  // namespace orlamo::test
