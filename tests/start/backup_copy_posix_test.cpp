// Where the file system refuses hard links (exFAT through FUSE), the backup
// of the previous executable is a copy. An older backup is replaced only by a
// complete copy: a disk without room for it keeps the older backup and the
// installed executable, and the run fails as a required update that could not
// be installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "start/end_to_end.h"
#include "support/loop_disk.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kOlderBackup = "the backup of an older update";

std::uintmax_t free_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

using BackupCopyTest = EndToEndTest;

TEST_F(BackupCopyTest, OlderBackupIsReplacedOnlyByACompleteCopy) {
  const struct {
    const char* name;
    bool room_for_the_copy;
  } cases[] = {{"room", true}, {"full", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous executable is padded so that half of it outweighs the
    // slack left for the records, whatever the build's own size (a Release
    // test application is small); the disk holds the launcher, the previous
    // executable twice, the download and room to spare.
    constexpr std::uintmax_t kPadding = 4u << 20;
    const std::uintmax_t previous_size = fs::file_size(exe_release_.path) + kPadding;
    LoopDisk disk(LoopDisk::Kind::kExfat, box_.root() / (std::string("exfat-") + c.name + ".img"),
                  box_.app_dir(),
                  fs::file_size(start_executable_path()) + 2 * previous_size +
                      static_cast<std::uintmax_t>(exe_release_.size) + (16u << 20));
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    fs::copy_file(start_executable_path(), box_.launcher_path());
    install_older_app();
    std::ofstream(box_.target_exe(), std::ios::binary | std::ios::app) << std::string(kPadding, 'p');
    const std::string previous = read_file(box_.target_exe());
    write_file(box_.app_dir() / "Tresk.prev.exe", kOlderBackup);
    if (!c.room_for_the_copy) {
      // Room for the download and the records, and for half the copy.
      const std::uintmax_t keep = exe_release_.size + previous.size() / 2 + (256u << 10);
      const std::uintmax_t free = free_bytes(box_.app_dir());
      ASSERT_GT(free, keep) << "the disk is already too full to fill it on purpose";
      write_file(box_.app_dir() / "filler", std::string(free - keep, 'f'));
    }
    serve_metadata(required_metadata("exe", exe_release_.path));
    serve_file(kExePath, exe_release_.path);

    const StartRun run = box_.run(server_args());

    const fs::path backup_path = box_.app_dir() / "Tresk.prev.exe";
    const std::string backup = fs::exists(backup_path) ? read_file(backup_path) : "(missing)";
    if (c.room_for_the_copy) {
      EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
      EXPECT_TRUE(read_file(box_.target_exe()) == read_file(exe_release_.path));
      EXPECT_TRUE(backup == previous) << "the backup is not a copy of the previous executable";
      EXPECT_EQ(box_.state()["last_result"], "updated");
    } else {
      EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
      EXPECT_TRUE(read_file(box_.target_exe()) == previous);
      EXPECT_EQ(backup, kOlderBackup);
      EXPECT_EQ(box_.state()["last_result"], "required_update_failed");
      const auto failure = box_.find_log("Failed to replace executable: ");
      ASSERT_TRUE(failure);
      EXPECT_THAT(*failure, HasSubstr("[Errno 28] No space left on device"));
      EXPECT_FALSE(box_.find_log("Rollback"));
    }
    expect_clean_app_folder();
  }
}

}  // namespace
}  // namespace orlamo::test
