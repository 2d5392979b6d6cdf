// Record files keep the permission bits that POSIX gives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "records/files.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

TEST(RecordWriters, StayPrivate) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "deep" / "er" / "v.txt";
  write_text_file_atomic(path, "");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace orlamo
