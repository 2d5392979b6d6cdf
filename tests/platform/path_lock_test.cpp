#include "platform/path_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(PathLockTest, OneHolderAtATimeForFilesAndFolders) {
  const TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  for (const char* name : {"file", "folder"}) {
    SCOPED_TRACE(name);
    std::optional<PathLock> first = PathLock::try_acquire(dir / name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(PathLock::try_acquire(dir / name));
    first.reset();
    EXPECT_TRUE(PathLock::try_acquire(dir / name));
  }
}

// A creator that waits for the hold while a sweep removes its file learns
// that the file is gone instead of holding a name that no longer exists.
TEST(PathLockTest, WaitingCreatorSeesThatTheSweepRemovedItsFile) {
  const TempDir dir;
  write_file(dir / "temp", "x");
  std::optional<PathLock> sweep = PathLock::try_acquire(dir / "temp");
  ASSERT_TRUE(sweep);
  std::future<bool> creator =
      std::async(std::launch::async, [&] { return PathLock::acquire(dir / "temp").has_value(); });
  EXPECT_EQ(creator.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  fs::remove(dir / "temp");
  sweep.reset();
  EXPECT_FALSE(creator.get());
}

}  // namespace
}  // namespace orlamo::platform
