// Every kind of release replaces an installed executable and keeps the
// previous one as its backup; a 7z release runs the real 7-Zip program that
// lies beside the launcher (7zr.exe), and a damaged one fails with its output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "start/end_to_end.h"
#include "support/archive_maker.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

class ReleaseBackupTest : public EndToEndTest {
 protected:
  // The release as `type`: the executable itself, or an archive holding it
  // below a folder beside another file.
  fs::path release_file(const std::string& type) {
    if (type == "exe") return exe_release_.path;
    const fs::path source = box_.root() / "release" / ("source-" + type);
    fs::create_directories(source / "bin");
    fs::copy_file(exe_release_.path, source / "bin" / "Tresk.exe");
    write_file(source / "readme.txt", "demo");
    const fs::path archive = box_.root() / "release" / ("Tresk-2.0." + type);
    if (type == "zip") {
      make_zip(archive, {{"readme.txt", "demo"}, {"bin/Tresk.exe", read_file(exe_release_.path)}});
    } else {
      make_7z(archive, source);
    }
    return archive;
  }

  JsonObject archive_metadata(const std::string& type, const fs::path& file) const {
    JsonObject metadata = release_metadata(describe_release(file), "/files/Tresk-2.0." + type, type, "2.0");
    metadata["release"]["target_sha256"] = exe_release_.sha256;
    return metadata;
  }
};

TEST_F(ReleaseBackupTest, EachKindReplacesTheExecutableAndKeepsTheOldOneBeside) {
  box_.install_seven_zip();
  for (const std::string type : {"exe", "zip", "7z"}) {
    SCOPED_TRACE(type);
    install_older_app();
    const std::string older_sha = file_sha256(box_.target_exe());
    const fs::path file = release_file(type);
    const std::string path = type == "exe" ? kExePath : "/files/Tresk-2.0." + type;
    serve_metadata(type == "exe" ? exe_metadata() : archive_metadata(type, file));
    serve_file(path, file);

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
  const fs::path archive = release_file("7z");
  // Stored without compression: the executable's bytes lie in the archive as
  // they are, so flipping one fails its CRC.
  const std::string program = read_file(exe_release_.path);
  flip_byte_at(archive, program.substr(program.size() / 2, 64));
  serve_metadata(archive_metadata("7z", archive));
  serve_file("/files/Tresk-2.0.7z", archive);

  const StartRun run = box_.run(server_args());
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::string error = box_.state()["last_error"];
  EXPECT_TRUE(error.starts_with("7z extraction failed rc=2: ")) << error;
  EXPECT_NE(error.find("CRC Failed"), std::string::npos) << error;
  EXPECT_EQ(box_.state()["last_result"], "update_failed_fallback_local");
  EXPECT_EQ(file_sha256(box_.target_exe()), older_sha);
  EXPECT_TRUE(box_.app_report()) << "the installed executable did not start";
  expect_clean_app_folder();
}

}  // namespace
}  // namespace orlamo::test
