/*
 * Checks how a new executable takes the place of the current one, first through
 * replace_target_executable alone, then through install_downloaded_release, which gets the file
 * from a plain, zip or 7z download. The fixtures build on one another: ReplaceTest gives a fresh
 * folder with fixed names for target, backup and download, CrossDeviceReplaceTest puts the
 * download on another file system, and InstallTest adds archives and a parameter set. Results are
 * judged by file contents, inodes, modes, folder listings and log lines. Failures that the disk
 * would not produce are injected through the callbacks of detail::ReplaceSteps.
 */
#include "update/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/file_identity.h"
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
using ::testing::Not;
using ::testing::StartsWith;

// Returns 0 when the path cannot be read, so two missing files compare equal; a test that compares
// inodes should also check that the file exists or read its content. stat follows symbolic links.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type: a regular file
// with st_mode 0100750 gives 0750. A missing file gives 0, which matches none of the modes
// expected here.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sorted because directory_iterator promises no order. Comparing the full list, rather than
// testing single names, also catches leftovers under temporary names that a test cannot predict.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// ".prev" goes before the last extension only, so "tool.x86.exe" becomes "tool.x86.prev.exe".
// Names without a real extension get it at the end: that covers no dot, only a leading dot, and a
// trailing dot, where "name." keeps its dot and becomes "name..prev".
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

// gtest builds a new fixture object for each test, so the folder and the log start empty. The
// download lies beside the target, on the same file system, which lets a rename move it into
// place.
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
  // 0750 differs from the 0755 given to a first install, so the mode check below can pass only if
  // the mode was taken from the old target.
  fs::permissions(target(), fs::perms(0750));
  write_file(backup(), "older");
  write_file(temp(), "new");

  EXPECT_TRUE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(read_file(backup()), "old");
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_EQ(mode_of(target()), 0750u);
  // ElementsAre also fixes the number of messages: an extra warning on the normal path would fail
  // here.
  EXPECT_THAT(log_.messages(),
              ElementsAre("Replacing executable target=" + target().string() +
                              " existed=1 backup=" + backup().string() + " temp=" + temp().string(),
                          "Executable replacement completed target=" + target().string()));
}

// With no previous executable there is nothing to back up, and a backup left from earlier would
// belong to no replaced file, so it is removed. The download starts at 0600, without execute
// permission, and must end at 0755 since no old mode can be copied.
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

// A non-empty folder at the backup name cannot be replaced by the new backup:
// the verified executable still goes in, the folder stays, and the backup of
// this attempt goes again.
TEST_F(ReplaceTest, BackupNameTakenByAFolderKeepsTheFolderAndStillReplaces) {
  write_file(target(), "old");
  // The file inside makes the folder non-empty, so neither a rename nor a plain remove can clear
  // the backup name.
  write_file(backup() / "blocker", "x");
  write_file(temp(), "new");

  EXPECT_TRUE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(read_file(target()), "new");
  EXPECT_EQ(read_file(backup() / "blocker"), "x");
  // Two names mean that both the download and the backup made under a temporary name are gone.
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.prev.exe"));
  const auto* warning = log_.find("Backup of the previous executable not kept: ");
  // ASSERT, not EXPECT, because the next line dereferences the pointer that find returned.
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->level, LogLevel::kWarning);
  EXPECT_TRUE(log_.has_message_starting_with("Executable replacement completed target="));
}

// A folder reached through a symbolic link cannot be held (holds never
// follow links); the replacement still goes through, as for a lone launcher.
TEST_F(ReplaceTest, FolderThatCannotBeHeldIsStillReplacedIn) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const fs::path linked_target = dir_ / "link" / "Tresk.exe";
  write_file(linked_target, "old");
  write_file(dir_ / "link" / "new.download", "new");

  EXPECT_TRUE(replace_target_executable(linked_target, dir_ / "link" / "new.download", log_));

  // Read through the real folder rather than the link, to show that the files landed in the folder
  // the link points to. Errno 40 in the warning below is ELOOP on Linux.
  EXPECT_EQ(read_file(dir_ / "real" / "Tresk.exe"), "new");
  EXPECT_EQ(read_file(dir_ / "real" / "Tresk.prev.exe"), "old");
  const auto* warning = log_.find("Replacing without a hold on the folder: [Errno 40]");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->level, LogLevel::kWarning);
}

// A new file on another file system cannot be renamed into place (EXDEV).
class CrossDeviceReplaceTest : public ReplaceTest {
 protected:
  // Skips the test when either stat fails or both folders have the same st_dev, because the rename
  // would then succeed and there would be no failure to test.
  void SetUp() override {
    struct stat here {
    }, there{};
    if (::stat(dir_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on its own file system";
    }
    // The temporary folder's own name is part of the file name, which keeps runs with different
    // folders apart in the shared /dev/shm.
    foreign_temp_ = fs::path("/dev/shm") / ("orlamo-install-" + dir_.path().filename().string());
    write_file(foreign_temp_, "new");
  }
  // gtest calls this after a skip too, when the path is still empty. remove returns false for a
  // file that does not exist instead of throwing, which matters since the replacement normally has
  // deleted the download already.
  void TearDown() override { fs::remove(foreign_temp_); }

  fs::path foreign_temp_;
};

// The backup already exists when the rename fails, so rolling back means taking that backup away;
// the target was not touched. The download is deleted even though it lies outside the target's
// folder.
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

// Without a previous executable no backup was made, so there is nothing to roll back and no line
// may claim that it was done.
TEST_F(CrossDeviceReplaceTest, FailedMoveWithoutTargetLeavesNothing) {
  EXPECT_FALSE(replace_target_executable(target(), foreign_temp_, log_));

  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_FALSE(fs::exists(foreign_temp_));
  EXPECT_TRUE(log_.has_message_starting_with("Failed to replace executable: "));
  EXPECT_FALSE(log_.has_message_starting_with("Rollback"));
}

TEST_F(ReplaceTest, BackupIsASecondNameOfThePreviousExecutable) {
  write_file(target(), "old");
  write_file(temp(), "new");
  // Taken before the replacement, since afterwards the target name leads to the new file. Equal
  // content would also be true of a copy; an equal inode shows that the backup is the very same
  // file.
  const auto old_inode = inode_of(target());

  EXPECT_TRUE(replace_target_executable(target(), temp(), log_));

  EXPECT_EQ(inode_of(backup()), old_inode);
  EXPECT_EQ(read_file(backup()), "old");
}

// Around every file operation of a replacement, the target names a complete
// executable: the previous one until the single rename, the new one after it.
// The new file reaches the disk before that rename, the older backup is
// replaced only after it, and the folder is flushed last.
TEST_F(ReplaceTest, TargetNamesACompleteExecutableAtEveryStep) {
  write_file(target(), "old");
  write_file(backup(), "older");
  write_file(temp(), "new");
  const detail::ReplaceSteps real = detail::platform_replace_steps();
  std::vector<std::string> seen;
  // Records one line per call: the step, then what the target holds, then what the backup holds,
  // with "missing" for an absent file. A moment without a target would therefore show up in the
  // list.
  const auto look = [&](const std::string& step) {
    seen.push_back(step + " " + (fs::exists(target()) ? read_file(target()) : "missing") + " " +
                   (fs::exists(backup()) ? read_file(backup()) : "missing"));
  };
  const auto watch_one = [&](const std::string& step, FileStep real_step) -> FileStep {
    // The step name and the real callback are captured by copy because the returned function
    // outlives this call. look is captured by reference, so it and seen must live until the
    // replacement is done.
    return [=, &look](const fs::path& path) {
      look(step);
      real_step(path);
      look(step);
    };
  };
  const auto watch_two = [&](const std::string& step, FilePairStep real_step) -> FilePairStep {
    return [=, &look](const fs::path& from, const fs::path& to) {
      look(step);
      real_step(from, to);
      look(step);
    };
  };
  // Designated initializers have to follow the order in which the struct declares its members, so
  // a new step must be added at the matching place.
  const detail::ReplaceSteps watched{
      .check_replaceable = watch_one("check", real.check_replaceable),
      .flush_file = watch_one("flush", real.flush_file),
      .make_backup = watch_two("backup", real.make_backup),
      .rename = watch_two("rename", real.rename),
      .keep_backup = watch_two("keep", real.keep_backup),
      .remove_backup = real.remove_backup,
      .sync_folder = watch_one("sync", real.sync_folder),
  };

  EXPECT_TRUE(detail::replace_target_executable(target(), temp(), log_, watched));

  // Each watched step gives two entries, before and after. The target changes within "rename"
  // alone (old to new) and the backup within "keep" alone (older to old). "backup" changes
  // neither, since the new backup first gets a temporary name.
  EXPECT_THAT(seen, ElementsAre("check old older", "check old older", "flush old older",
                                "flush old older", "backup old older", "backup old older",
                                "rename old older", "rename new older", "keep new older",
                                "keep new old", "sync new old", "sync new old"));
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.prev.exe"));
}

// Steps that the file system would not fail on its own are made to fail. A
// failure before the replacing rename leaves the target and the older backup
// as they were; nothing ever claims a roll-back failed, since the target
// never moves.
TEST_F(ReplaceTest, FailedStepLeavesTheTargetAndTheOlderBackup) {
  enum Step { kCheck, kFlush, kBackup, kRename, kKeep, kRemove, kSync };
  // result is the expected return value; target and backup are the contents expected afterwards.
  // The two lists of failing steps and temporaries let a case also break the clean-up itself.
  struct Case {
    std::string name;
    std::vector<Step> failing;
    bool result;
    std::string target, backup;
    std::string log_prefix;   // a line that must be there
    std::size_t temporaries;  // backups of this attempt left under a temporary name
  };
  // The rename divides the cases: a failure up to it gives false and "old", a failure after it
  // only a warning with true and "new". With kRename and kRemove together the attempt's backup
  // cannot be deleted, so one temporary name stays. On Linux the numbers are 5 for EIO, 16 for
  // EBUSY and 28 for ENOSPC.
  const std::vector<Case> cases = {
      {"locked target",
       {kCheck},
       false,
       "old",
       "older",
       "Failed to replace executable: [Errno 16]",
       0},
      {"flush", {kFlush}, false, "old", "older", "Failed to replace executable: [Errno 5]", 0},
      {"backup", {kBackup}, false, "old", "older", "Failed to replace executable: [Errno 28]", 0},
      {"rename", {kRename}, false, "old", "older", "Rollback to previous executable completed", 0},
      {"rename and taking the backup back",
       {kRename, kRemove},
       false,
       "old",
       "older",
       "Backup of the failed attempt not removed: [Errno 16]",
       1},
      {"keeping the backup",
       {kKeep},
       true,
       "new",
       "older",
       "Backup of the previous executable not kept: [Errno 16]",
       0},
      {"folder flush",
       {kSync},
       true,
       "new",
       "old",
       "Folder flush after executable replacement failed: [Errno 5]",
       0},
  };
  const detail::ReplaceSteps real = detail::platform_replace_steps();
  const auto failing = [](int error) {
    // The defaulted second parameter lets one lambda serve both as a FileStep, called with one
    // path, and as a FilePairStep, called with two.
    return [error](const fs::path& path, const fs::path& = {}) {
      throw OSError::from_errno(error, path.string());
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture object, so the folder is emptied by hand; otherwise a temporary
    // backup left by one case would be counted in the next. remove_all deletes the folder too,
    // hence the new one.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    write_file(target(), "old");
    write_file(backup(), "older");
    write_file(temp(), "new");
    const auto fails = [&c](Step step) {
      return std::find(c.failing.begin(), c.failing.end(), step) != c.failing.end();
    };
    // A log per case, because log_ would still hold lines from earlier cases and spoil the checks
    // for absent messages.
    CapturingLogger log;
    const detail::ReplaceSteps steps{
        .check_replaceable = fails(kCheck) ? FileStep(failing(EBUSY)) : real.check_replaceable,
        .flush_file = fails(kFlush) ? FileStep(failing(EIO)) : real.flush_file,
        .make_backup = fails(kBackup) ? FilePairStep(failing(ENOSPC)) : real.make_backup,
        .rename = fails(kRename) ? FilePairStep(failing(EBUSY)) : real.rename,
        .keep_backup = fails(kKeep) ? FilePairStep(failing(EBUSY)) : real.keep_backup,
        .remove_backup = fails(kRemove) ? FileStep(failing(EBUSY)) : real.remove_backup,
        .sync_folder = fails(kSync) ? FileStep(failing(EIO)) : real.sync_folder,
    };

    EXPECT_EQ(detail::replace_target_executable(target(), temp(), log, steps), c.result);

    EXPECT_EQ(read_file(target()), c.target);
    EXPECT_EQ(read_file(backup()), c.backup);
    EXPECT_FALSE(fs::exists(temp()));
    // Two for the target and the backup, plus what the case expects to be left: 2 + 1 = 3 when the
    // attempt's backup could not be removed.
    EXPECT_EQ(names_in(dir_.path()).size(), 2 + c.temporaries);
    EXPECT_TRUE(log.has_message_starting_with(c.log_prefix));
    EXPECT_FALSE(log.has_message_starting_with("Rollback failed"));
    // The completion line must appear exactly when true is returned, also when keeping the backup
    // or flushing the folder failed.
    EXPECT_EQ(log.has_message_starting_with("Executable replacement completed "), c.result);
  }
}

class InstallTest : public ReplaceTest {
 protected:
  // Belongs to the three bytes "new" that the tests write; change both together.
  static constexpr const char* kShaOfNew =
      "11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437";

  // r.zip and r.7z in the folder, each holding Tresk.exe with "new" in it.
  std::pair<fs::path, fs::path> archives_of_new() const {
    // Only the 7z maker needs files on disk. This folder is deleted on return, when the archive is
    // already written, and being separate it adds nothing to the listings of dir_.
    const TempDir source;
    write_file(source / "Tresk.exe", "new");
    test::make_zip(dir_ / "r.zip", {{"Tresk.exe", "new"}});
    test::make_7z(dir_ / "r.7z", source.path());
    return {dir_ / "r.zip", dir_ / "r.7z"};
  }

  bool install(const std::string& type, const fs::path& download,
               const std::string& target_filename = "Tresk.exe",
               const std::string& target_sha256 = "") {
    // The size limit of 2^40 bytes is far beyond these files, so extraction is not stopped by it.
    // A null target_identity means that no earlier look at the target is passed on.
    return install_downloaded_release(InstallParams{
        .target_path = target(),
        .downloaded_path = download,
        .artifact_type = type,
        .target_filename = target_filename,
        .app_dir = dir_.path(),
        .timeout_sec = 12,
        .seven_zip_path = "/usr/bin/7zz",
        .max_extract_bytes = std::int64_t{1} << 40,
        .target_sha256 = target_sha256,
        .downloaded_sha256 = "",
        .target_identity = std::nullopt,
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
  // Same names as in ReplaceTest, but the executable sits in a subfolder of the archive: it is
  // found by file name, and readme.txt is not installed.
  write_file(target(), "old");
  const fs::path archive = dir_ / "Tresk.update.zipzipzi.download";
  test::make_zip(archive, {{"bin/Tresk.exe", "from zip"}, {"readme.txt", "hello"}});

  EXPECT_TRUE(install("zip", archive));

  EXPECT_EQ(read_file(target()), "from zip");
  // The backup is the old file itself, so its mode is the old target's mode, which the unpacked
  // file must have taken over.
  EXPECT_EQ(mode_of(target()), mode_of(backup()));
  // The archive stays, unlike a plain executable download, which is used up by the move.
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

// A folder at the target path can be neither linked nor copied as a backup.
TEST_F(InstallTest, FailedReplacementOfAnArchiveReleaseStillRemovesTheUnpackFolder) {
  // Here the failure comes back as false, not as an exception, and the unpack folder has to go on
  // that path as well.
  write_file(target() / "inside", "x");
  const fs::path archive = dir_ / "release.zip";
  test::make_zip(archive, {{"Tresk.exe", "from zip"}});

  EXPECT_FALSE(install("zip", archive));

  EXPECT_EQ(read_file(target() / "inside"), "x");
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "release.zip"));
}

TEST_F(InstallTest, ExtractionErrorPassesThroughAndLeavesTheTargetAlone) {
  write_file(target(), "old");
  const fs::path archive = dir_ / "release.zip";
  test::make_zip(archive, {{"other.txt", "x"}});

  try {
    install("zip", archive);
    // FAIL records the failure and returns from the test; by default it does not throw, so the
    // handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.message(), "Target file not found in archive: Tresk.exe");
  }
  EXPECT_EQ(read_file(target()), "old");
  EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "release.zip"));
}

// Another launcher in the folder installed the same release after this one
// looked: the target is left as it is, and the previous executable stays the
// backup.
TEST_F(InstallTest, TargetThatAlreadyIsTheNewExecutableIsNotReplacedAgain) {
  const auto [zip, sevenz] = archives_of_new();
  // The three rows differ in which hash the caller already has: that of the download, none, or the
  // pinned one. The outcome must be the same for each.
  const struct {
    const char* type;
    fs::path download;
    std::string downloaded_sha256, target_sha256;
  } cases[] = {
      {"exe", temp(), kShaOfNew, ""},
      {"zip", zip, "", ""},
      {"7z", sevenz, "", kShaOfNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    write_file(target(), "old");
    // Taken while the target still holds "old", so it is out of date once the other launcher's
    // file is in place; that difference is what the installer gets to see.
    const platform::FileIdentity seen = platform::file_identity(target());
    // The other launcher's replacement: the previous file becomes the backup.
    fs::rename(target(), backup());
    write_file(target(), "new");
    const auto installed_inode = inode_of(target());
    // A plain download is removed by the install, so it is written anew; the archives stay for
    // their turn in the loop.
    if (std::string(c.type) == "exe") write_file(temp(), "new");
    CapturingLogger log;

    EXPECT_TRUE(install_downloaded_release(InstallParams{
        .target_path = target(),
        .downloaded_path = c.download,
        .artifact_type = c.type,
        .target_filename = "Tresk.exe",
        .app_dir = dir_.path(),
        .timeout_sec = 12,
        .seven_zip_path = "/usr/bin/7zz",
        .max_extract_bytes = std::int64_t{1} << 40,
        .target_sha256 = c.target_sha256,
        .downloaded_sha256 = c.downloaded_sha256,
        .target_identity = seen,
        .logger = log,
    }));

    // Both files hold "new", so content could not tell whether the target was replaced again; the
    // inode can.
    EXPECT_EQ(inode_of(target()), installed_inode);
    EXPECT_EQ(read_file(backup()), "old");
    EXPECT_FALSE(fs::exists(temp()));
    EXPECT_THAT(names_in(dir_.path()), ElementsAre("Tresk.exe", "Tresk.prev.exe", "r.7z", "r.zip"));
    EXPECT_TRUE(log.has_message_starting_with(
        "Executable already in place, not replaced again target=" + target().string()));
    EXPECT_FALSE(log.has_message_starting_with("Executable replacement completed"));
  }
}

// A file that fails the release's pinned hash never replaces anything, from a
// plain download or out of an archive.
TEST_F(InstallTest, FileFailingThePinnedHashLeavesThePreviousExecutable) {
  const auto [zip, sevenz] = archives_of_new();
  for (const auto& [type, download] : {std::pair{"exe", temp()}, {"zip", zip}, {"7z", sevenz}}) {
    SCOPED_TRACE(type);
    write_file(target(), "old");
    if (std::string(type) == "exe") write_file(temp(), "new");
    try {
      // 64 characters, the length of a SHA-256 in hex, but not the digest of "new".
      install(type, download, "Tresk.exe", std::string(64, 'b'));
      // ADD_FAILURE does not leave the test, so the remaining download types are still tried.
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.message(), "Installed executable sha256 mismatch");
    }
    EXPECT_EQ(read_file(target()), "old");
    EXPECT_FALSE(fs::exists(backup()));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_THAT(entry.path().filename().string(), Not(StartsWith("Tresk.unpack.")));
    }

    // The same download is used again, so for "exe" a refused file has to stay in place. Success
    // with the right hash shows that the hash alone caused the refusal.
    EXPECT_TRUE(install(type, download, "Tresk.exe", kShaOfNew));
    EXPECT_EQ(read_file(target()), "new");
    // The second install made a backup, which would break the next round's check that none exists.
    fs::remove(backup());
  }
}

}  // namespace
}  // namespace orlamo
