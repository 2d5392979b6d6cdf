#include "update/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "support/archive_maker.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::CapturingLogger;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BackupPathTest, FollowsTheSuffixRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/Tresk.exe", "/a/Tresk.prev.exe"}, {"/a/tool.x86.exe", "/a/tool.x86.prev.exe"},
      {"/a/Tresk", "/a/Tresk.prev"},         {"/a/.hidden", "/a/.hidden.prev"},
      {"/a/name.", "/a/name..prev"},         {"rel/T.exe", "rel/T.prev.exe"},
  };
  for (const auto& [target, backup] : cases) {
    EXPECT_EQ(backup_path_for(target), fs::path(backup)) << target;
  }
}

class ReplaceTest : public ::testing::Test {
 protected:
  fs::path target() const { return dir_ / "Tresk.exe"; }
  fs::path backup() const { return dir_ / "Tresk.prev.exe"; }
  fs::path temp() const { return dir_ / "Tresk.update.abcdefgh.download"; }

  TempDir dir_;
  CapturingLogger log_;
};

TEST_F(ReplaceTest, ExistingTargetBecomesTheBackupAndKeepsItsMode) {
  write_file(target(), "old");
  fs::permissions(target(), fs::perms(0750));
  write_file(backup(), "older");
  write_file(temp(), "new");

  EXPECT_TRUE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(read_file(backup()), "old");
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(mode_of(target()), 0750u);
  EXPECT_THAT(log_.messages(),
              ElementsAre("Replacing executable target=" + target().string() +
                              " existed=1 backup=" + backup().string() + " temp=" + temp().string(),
                          "Executable replacement completed target=" + target().string()));
}

TEST_F(ReplaceTest, MissingTargetGetsStartableModeAndOldBackupGoes) {
  write_file(backup(), "stale");
  write_file(temp(), "new");
  fs::permissions(temp(), fs::perms(0600));

  EXPECT_TRUE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(mode_of(target()), 0755u);
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe"));
  EXPECT_TRUE(log_.has_message_starting_with("Replacing executable target=" + target().string() +
                                             " existed=0 "));
}

// A non-empty folder at the backup name survives the backup deletion and makes
// the move of the target fail, also for root.
TEST_F(ReplaceTest, TargetThatCannotBeMovedStaysAndTempIsDeleted) {
  write_file(target(), "old");
  write_file(backup() / "blocker", "x");
  write_file(temp(), "new");

  EXPECT_FALSE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(read_file(target()), "old");
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_TRUE(fs::is_directory(backup()));
  const auto* failure = log_.find("Failed to replace executable: ");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->level, LogLevel::kError);
  EXPECT_THAT(failure->message, HasSubstr(target().string()));
  EXPECT_FALSE(log_.has_message_starting_with("Rollback"));
}

// A new file on another file system cannot be renamed into place (EXDEV).
class CrossDeviceReplaceTest : public ReplaceTest {
 protected:
  void SetUp() override {
    struct stat here {
    }, there{};
    if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on its own file system";
    }
    foreign_temp_ = fs::path("/dev/shm") / ("orlamo-install-" + dir_.path().filename().string());
    write_file(foreign_temp_, "new");
  }
  void TearDown() override { fs::remove(foreign_temp_); }

  fs::path foreign_temp_;
};

TEST_F(CrossDeviceReplaceTest, FailedMoveIntoPlaceRollsBack) {
  write_file(target(), "old");

  EXPECT_FALSE(replace_target_executable(target(), foreign_temp_, log_));

  EXPECT_EQ(read_file(target()), "old");
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(foreign_temp_));
  const auto* rollback = log_.find("Rollback to previous executable completed");
  ASSERT_NE(rollback, nullptr);
  EXPECT_EQ(rollback->level, LogLevel::kWarning);
}

TEST_F(CrossDeviceReplaceTest, FailedMoveWithoutTargetLeavesNothing) {
  EXPECT_FALSE(replace_target_executable(target(), foreign_temp_, log_));

  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_FALSE(fs::exists(foreign_temp_));
  EXPECT_TRUE(log_.has_message_starting_with("Failed to replace executable: "));
  EXPECT_FALSE(log_.has_message_starting_with("Rollback"));
}

// The file system offers no rename that works one way and fails the other,
// so the second and third renames are made to fail here.
TEST_F(ReplaceTest, FailedRollbackLeavesThePreviousExecutableAsBackup) {
  write_file(target(), "old");
  write_file(temp(), "new");
  int calls = 0;
  const FileRenamer rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls > 1) throw OSError::from_errno(EBUSY, from.string());
    fs::rename(from, to);
  };

  EXPECT_FALSE(detail::replace_target_executable(target(), temp(), log_, rename));

  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(read_file(backup()), "old");
  EXPECT_FALSE(fs::exists(temp()));
  const auto* failed = log_.find("Rollback failed: ");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->level, LogLevel::kError);
  EXPECT_THAT(failed->message, HasSubstr("[Errno 16]"));
}

class InstallTest : public ReplaceTest {
 protected:
  bool install(const std::string& type, const fs::path& download,
               const std::string& target_filename = "Tresk.exe") {
    return install_downloaded_release(InstallParams{
        .target_path = target(),
        .downloaded_path = download,
        .artifact_type = type,
        .target_filename = target_filename,
        .app_dir = dir_.path(),
        .timeout_sec = 12,
        .seven_zip_path = "/usr/bin/7zz",
        .logger = log_,
    });
  }
};

TEST_F(InstallTest, PlainExecutableDownloadIsMovedIntoPlace) {
  write_file(target(), "old");
  write_file(temp(), "new");

  EXPECT_TRUE(install("exe", temp()));

  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.prev.exe"));
  EXPECT_EQ(read_file(target()), "new");
}

TEST_F(InstallTest, ZipReleaseInstallsItsExecutableAndRemovesTheUnpackFolder) {
  write_file(target(), "old");
  const fs::path archive = dir_ / "Tresk.update.zipzipzi.download";
  test::make_zip(archive, {{"bin/Tresk.exe", "from zip"}, {"readme.txt", "hello"}});

  EXPECT_TRUE(install("zip", archive));

  EXPECT_EQ(read_file(target()), "from zip");
  EXPECT_EQ(mode_of(target()), mode_of(backup()));
  EXPECT_THAT(names_in(dir_.path()),
              ElementsAre("Tresk.exe", "Tresk.prev.exe", "Tresk.update.zipzipzi.download"));
}

TEST_F(InstallTest, SevenZipReleaseInstallsItsExecutable) {
  const TempDir source;
  write_file(source / "Tresk.exe", "from 7z");
  const fs::path archive = dir_ / "Tresk.update.sevenzip.download";
  test::make_7z(archive, source.path());

  EXPECT_TRUE(install("7z", archive));

  EXPECT_EQ(read_file(target()), "from 7z");
  EXPECT_EQ(mode_of(target()), 0755u);
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.update.sevenzip.download"));
}

TEST_F(InstallTest, FailedReplacementOfAnArchiveReleaseStillRemovesTheUnpackFolder) {
  write_file(target(), "old");
  write_file(backup() / "blocker", "x");
  const fs::path archive = dir_ / "release.zip";
  test::make_zip(archive, {{"Tresk.exe", "from zip"}});

  EXPECT_FALSE(install("zip", archive));

  EXPECT_EQ(read_file(target()), "old");
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.prev.exe", "release.zip"));
}

TEST_F(InstallTest, ExtractionErrorPassesThroughAndLeavesTheTargetAlone) {
  write_file(target(), "old");
  const fs::path archive = dir_ / "release.zip";
  test::make_zip(archive, {{"other.txt", "x"}});

  try {
    install("zip", archive);
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message(), "Target file not found in archive: Tresk.exe");
  }
  EXPECT_EQ(read_file(target()), "old");
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "release.zip"));
}

}  // namespace
}  // namespace orlamo
