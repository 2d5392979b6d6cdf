#include "platform/path_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/utf8_path.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathLockWin32Test, TheHoldFollowsTheFileNotItsName) {
  const test::TempDir dir;
  const fs::path first = dir.path() / path_from_utf8("Tresk.update.ябв.download");
  test::write_file(first, "x");
  std::optional<PathLock> hold = PathLock::acquire(first);
  ASSERT_TRUE(hold);
  // The holder still renames what it holds; the hold goes with the file.
  fs::rename(first, dir / "moved");
  EXPECT_FALSE(PathLock::try_acquire(dir / "moved"));
  // A new file under the old name is another file.
  test::write_file(first, "y");
  EXPECT_TRUE(PathLock::try_acquire(first));
  // And the holder still deletes it.
  EXPECT_TRUE(fs::remove(dir / "moved"));
  hold.reset();
  EXPECT_FALSE(PathLock::try_acquire(dir / "moved"));
  EXPECT_FALSE(PathLock::acquire(dir / "moved"));
  EXPECT_FALSE(PathLock::try_acquire(dir / "missing"));
}

}  // namespace
}  // namespace orlamo::platform
