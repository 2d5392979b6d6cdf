/*
 * Checks which POSIX paths the lock refuses: a symbolic link even though its target is a regular
 * file, a name that does not exist, and a FIFO.
 */
#include "platform/path_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(PathLockTest, LinksMissingPathsAndFifosAreNeverTaken) {
  const TempDir dir;
  write_file(dir / "real", "x");
  fs::create_symlink(dir / "real", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(PathLock::try_acquire(dir / "link"));
  EXPECT_FALSE(PathLock::try_acquire(dir / "missing"));
  EXPECT_FALSE(PathLock::try_acquire(dir / "fifo"));
  // Waiting cannot help here, so the blocking form comes back empty too.
  EXPECT_FALSE(PathLock::acquire(dir / "missing"));
}

}  // namespace
}  // namespace orlamo::platform
