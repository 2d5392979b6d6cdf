#include "platform/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "platform/win32/file_system_name.h"
#include "support/os_facts.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileIdentityWin32Test, TellsFilesAndTheirStatesApart) {
  const test::TempDir dir;
  const fs::path exe = dir.path() / path_from_utf8("Треск.exe");
  test::write_file(exe, "one");
  const FileIdentity first = file_identity(exe);
  EXPECT_EQ(first.size, 3u);
  EXPECT_NE(first.volume, 0u);
  // The id is split into two halves and one of them may be zero, so they are combined before the
  // check.
  EXPECT_NE(first.file_id_low | first.file_id_high, 0u);
  EXPECT_GT(first.modified_ns, 0);
  EXPECT_EQ(file_identity(exe), first) << "nothing changed";

  // A rename keeps the file (only its change time moves); a replacement under
  // the same name is another file.
  fs::rename(exe, dir / "moved.exe");
  const FileIdentity moved = file_identity(dir / "moved.exe");
  EXPECT_EQ(moved.volume, first.volume);
  EXPECT_EQ(moved.file_id_low, first.file_id_low);
  EXPECT_EQ(moved.file_id_high, first.file_id_high);
  EXPECT_EQ(moved.modified_ns, first.modified_ns);
  test::write_file(dir / "new.tmp", "one");
  replace_file(dir / "new.tmp", dir / "moved.exe");
  const FileIdentity replaced = file_identity(dir / "moved.exe");
  // Both files hold "one", so their sizes are equal and only the id tells them apart.
  EXPECT_NE(replaced.file_id_low, first.file_id_low);
  EXPECT_EQ(replaced.size, first.size);

  // A second name is the same file.
  link_or_copy_file(dir / "moved.exe", dir / "moved.prev.exe");
  // An equal id means that a link was made here, as a copy would have an id of its own.
  EXPECT_EQ(file_identity(dir / "moved.prev.exe").file_id_low, replaced.file_id_low);
  EXPECT_THROW(file_identity(dir / "missing.exe"), OSError);
}

TEST(FileIdentityWin32Test, OnlyNtfsAndRefsCountAsTrackingEveryWrite) {
  const struct {
    const wchar_t* name;
    bool tracks;
  } cases[] = {
      {L"NTFS", true},   {L"ReFS", true}, {L"FAT", false},  {L"FAT32", false},
      {L"exFAT", false}, {L"UDF", false}, {L"CDFS", false}, {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_system_tracks_every_write(c.name), c.tracks) << path_to_utf8(c.name);
  }

  // The name comes from the volume of the open file. Wine names every drive
  // that maps a Linux folder "NTFS" (only kernel FAT, ISO 9660 and UDF mounts
  // get their own names; a FAT folder through FUSE is "NTFS" too), so under
  // wine this shows the call, not a FAT volume.
  const test::TempDir dir;
  test::write_file(dir / "Tresk.exe", "x");
  EXPECT_TRUE(file_identity(dir / "Tresk.exe").tracks_every_write)
      << (test::running_under_wine() ? "wine" : "Windows")
      << " did not name the temporary folder's volume NTFS or ReFS";
}

TEST(FileIdentityWin32Test, ASecondNameNeverOverwrites) {
  const test::TempDir dir;
  test::write_file(dir / "Tresk.exe", "new");
  test::write_file(dir / "Tresk.prev.exe", "old");
  try {
    link_or_copy_file(dir / "Tresk.exe", dir / "Tresk.prev.exe");
    ADD_FAILURE() << "replaced an existing file";
  } catch (const OSError& error) {
    EXPECT_TRUE(error.winerror().has_value()) << error.message();
  }
  EXPECT_EQ(test::read_file(dir / "Tresk.prev.exe"), "old");
  EXPECT_THROW(link_or_copy_file(dir / "missing.exe", dir / "x.exe"), OSError);
  // A failed call leaves no empty target behind.
  EXPECT_FALSE(fs::exists(dir / "x.exe"));
  // There is no result to check. An exception from this call would fail the test.
  sync_folder(dir.path());
}

}  // namespace
}  // namespace orlamo::platform
