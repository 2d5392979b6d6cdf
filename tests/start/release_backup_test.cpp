// Every kind of release replaces an installed executable and keeps the
// previous one as its backup; a 7z release runs the real 7-Zip program that
// lies beside the launcher (7zr.exe), and a damaged one changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

using ReleaseBackupTest = EndToEndTest;

TEST_F(ReleaseBackupTest, EachKindReplacesTheExecutableAndKeepsTheOldOneBeside) {
  box_.install_seven_zip();
  for (const std::string type : {"exe", "zip", "7z"}) {
    SCOPED_TRACE(type);
    install_older_app();
    const std::string older_sha = file_sha256(box_.target_exe());
    const fs::path file = release_of_kind(type);
    serve_metadata(required_metadata(type, file));
    serve_file(release_path_of_kind(type), file);

    const StartRun run = box_.run(server_args());
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const fs::path backup = box_.app_dir() / "Tresk.prev.exe";
    EXPECT_EQ(file_sha256(box_.target_exe()), exe_release_.sha256);
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(file_sha256(backup), older_sha);
    EXPECT_TRUE(box_.find_log("Replacing executable target=" + box_.target_exe().string() +
                              " existed=1 backup=" + backup.string() + " temp="));
    EXPECT_TRUE(box_.find_log("Executable replacement completed target=" + box_.target_exe().string()));
    EXPECT_EQ(box_.state()["last_result"], "updated");
    EXPECT_TRUE(box_.app_report()) << "the new executable did not start";
    expect_clean_app_folder();
  }
}

TEST_F(ReleaseBackupTest, DamagedSevenZipArchiveKeepsTheInstalledExecutable) {
  box_.install_seven_zip();
  install_older_app();
  const std::string older_sha = file_sha256(box_.target_exe());
  const fs::path archive = release_of_kind("7z");
  // Stored without compression: the executable's bytes lie in the archive as
  // they are, so flipping one fails its CRC and 7-Zip ends with status 2.
  const std::string program = read_file(exe_release_.path);
  flip_byte_at(archive, program.substr(program.size() / 2, 64));
  serve_metadata(required_metadata("7z", archive));
  serve_file("/files/Tresk-2.0.7z", archive);

  const StartRun run = box_.run(server_args());
  EXPECT_EQ(run.exit_code, 6) << run.stderr_text;
  EXPECT_EQ(box_.state()["last_result"], "required_update_failed");
  EXPECT_TRUE(box_.find_log("Extracting release archive type=7z "));
  EXPECT_FALSE(box_.find_log("Replacing executable "));
  EXPECT_EQ(file_sha256(box_.target_exe()), older_sha);
  EXPECT_FALSE(fs::exists(box_.app_dir() / "Tresk.prev.exe"));
  EXPECT_FALSE(box_.app_report());
  expect_clean_app_folder();
}

}  // namespace
}  // namespace orlamo::test
