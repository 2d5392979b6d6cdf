// The 7-Zip program's job outlives no launcher: killed while 7-Zip runs, the
// launcher takes the whole tree with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "start/seven_zip_program.h"
#include "support/child_process.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

TEST_F(SevenZipProgramTest, AKilledLauncherTakesTheProgramsTreeWithIt) {
  box_.install_seven_zip();
  const fs::path stand_in = install_stand_in();
  install_older_app();
  serve_release(true);
  const fs::path beat = box_.root() / "writer beat";
  fs::path pid_file = beat;
  pid_file += ".pid";
  std::map<std::string, std::string> env = stand_in_env();
  env["ORLAMO_TEST_7Z_WRITER"] = platform::path_to_utf8(beat);
  // The writer, and then the stand-in, runs until the launcher ends.
  const auto launcher = box_.start(
      server_args({"--7z-path", platform::path_to_utf8(stand_in), "--max-download-mb", "64"}), env);
  for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  LauncherSandbox::end_process_group(launcher);

  ASSERT_TRUE(fs::exists(pid_file)) << "the writer never started";
  const long writer = std::stol(read_file(pid_file));
  EXPECT_TRUE(ended_within(writer, std::chrono::seconds(5))) << "the writer outlived the launcher";
  if (!ended_within(writer, std::chrono::milliseconds(0))) end_process(writer);
}

}  // namespace
}  // namespace orlamo::test
