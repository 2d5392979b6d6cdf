// The built start.exe installing a required update while another process
// holds Tresk.exe open without delete sharing: such a file can lose none of
// its names, so the replacement must fail before it gives the file a backup
// name that could not be taken back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/utf8_path.h"
#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kOlderBackup = "the backup of an older update";

using LockedTargetTest = EndToEndTest;

TEST_F(LockedTargetTest, LockedExecutableStaysAndKeepsTheOlderBackup) {
  install_older_app();
  const std::string previous = read_file(box_.target_exe());
  const fs::path backup = box_.app_dir() / "Tresk.prev.exe";
  write_file(backup, kOlderBackup);
  serve_metadata(required_metadata("exe", exe_release_.path));
  serve_file(kExePath, exe_release_.path);

  // This process stands in for any other that holds the file so.
  const HANDLE lock = ::CreateFileW(box_.target_exe().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const StartRun run = box_.run(server_args());
  ::CloseHandle(lock);

  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  EXPECT_TRUE(read_file(box_.target_exe()) == previous) << "the locked executable changed";
  EXPECT_TRUE(read_file(backup) == kOlderBackup) << "the older backup is gone";
  EXPECT_EQ(box_.state()["last_result"], "required_update_failed");
  const auto failure = box_.find_log("Failed to replace executable: ");
  ASSERT_TRUE(failure);
  EXPECT_THAT(*failure, HasSubstr("[WinError 32] "));
  // Appended piece by piece: GCC 12 at -O3 misreads `"literal" + std::string`.
  std::string quoted_target = "'";
  quoted_target += platform::path_to_utf8(box_.target_exe());
  quoted_target += '\'';
  EXPECT_THAT(*failure, HasSubstr(quoted_target));
  EXPECT_FALSE(box_.find_log("Rollback"));
  EXPECT_FALSE(box_.app_report());
  // Neither the download nor a backup of this attempt stays behind.
  expect_clean_app_folder();
}

}  // namespace
}  // namespace orlamo::test
