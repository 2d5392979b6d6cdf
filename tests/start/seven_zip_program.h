// The fixture of the tests of the 7-Zip program as the built launcher runs
// it: an application folder whose name holds Cyrillic letters and a space, a
// 7z release of the test application, and the stand-in 7-Zip program
// (support/apps/seven_zip_stand_in.h).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf8_path.h"
#include "start/end_to_end.h"
#include "support/archive_maker.h"

namespace orlamo::test {

class SevenZipProgramTest : public EndToEndTest {
 protected:
  SevenZipProgramTest() : EndToEndTest("app dir Иван") {
    const std::filesystem::path source = box_.root() / "release" / "source";
    std::filesystem::create_directories(source / "bin");
    std::filesystem::copy_file(exe_release_.path, source / "bin" / "Tresk.exe");
    make_7z(archive_, source);
  }

  // Serves the 7z release once; a required one's failure ends the run with 6.
  void serve_release(bool required) {
    JsonObject metadata =
        release_metadata(describe_release(archive_), "/files/Tresk-2.0.7z", "7z", "2.0");
    metadata["release"]["target_sha256"] = exe_release_.sha256;
    metadata["release"]["required_update"] = required;
    serve_metadata(metadata);
    serve_file("/files/Tresk-2.0.7z", archive_);
  }

  // The stand-in 7-Zip (support/apps/seven_zip_stand_in.h), copied into the sandbox.
  std::filesystem::path install_stand_in() const {
    const std::filesystem::path copy =
        box_.root() / platform::path_from_utf8("подмена 7z") / "7zr.exe";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(ORLAMO_TEST_SEVEN_ZIP_STAND_IN, copy);
    return copy;
  }

  // No 7-Zip of the machine's on the program search path.
  std::map<std::string, std::string> without_search_path() const {
    std::filesystem::create_directories(box_.root() / "empty");
    return {{"PATH", platform::path_to_utf8(box_.root() / "empty")}};
  }

  // The environment of a run whose 7-Zip is the stand-in, in front of the
  // real program that install_seven_zip() put beside the launcher.
  std::map<std::string, std::string> stand_in_env() const {
    std::map<std::string, std::string> env = without_search_path();
    env["ORLAMO_TEST_7Z_REAL"] = platform::path_to_utf8(box_.app_dir() / "7zr.exe");
    return env;
  }

  // A required update whose 7-Zip is the stand-in leaving a writer behind
  // that beats into beat_: the options that name the stand-in, and the run's
  // environment.
  struct WriterRun {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  WriterRun prepare_writer_run(const std::string& max_download_mb) {
    box_.install_seven_zip();
    const std::filesystem::path stand_in = install_stand_in();
    install_older_app();
    serve_release(true);
    WriterRun run{
        {"--7z-path", platform::path_to_utf8(stand_in), "--max-download-mb", max_download_mb},
        stand_in_env()};
    run.env["ORLAMO_TEST_7Z_WRITER"] = platform::path_to_utf8(beat_);
    return run;
  }

  // The writer's process id, once it has named itself.
  std::optional<long> writer_pid() const {
    std::filesystem::path pid_file = beat_;
    pid_file += ".pid";
    if (!std::filesystem::exists(pid_file)) return std::nullopt;
    return std::stol(read_file(pid_file));
  }

  std::filesystem::path archive_ = box_.root() / "release" / "Tresk-2.0.7z";
  std::filesystem::path beat_ = box_.root() / "writer beat";
};

}  // namespace orlamo::test
