// The built launcher meeting something other than a record at the paths of
// its record files (state, version, hash cache): each reads as a damaged
// record, so the run ends promptly as it would without the record, and
// nothing else is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/hash_cache.h"
#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// Long enough for any sound run under the sanitizers, short enough to end a
// hanging one.
const std::vector<std::string> kKillAfter60s{"/usr/bin/timeout", "-s", "KILL", "60"};

class OddRecordFilesTest : public EndToEndTest {
 protected:
  std::vector<fs::path> record_paths() const {
    return {box_.state_path(), box_.version_path(), hash_cache_path(box_.state_path())};
  }
  // The installed executable is the current release: the run reads all three
  // records, writes the state and version files and starts the application.
  StartRun run_current() {
    serve_metadata(exe_metadata());
    return box_.finish(box_.start(server_args(), {}, kKillAfter60s));
  }
};

TEST_F(OddRecordFilesTest, WhatIsNoRegularFileOrTooLargeReadsAsADamagedRecord) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO that nobody writes",
       [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a sparse file of 3 GiB",
       [](const fs::path& path) {
         write_file(path, "");
         fs::resize_file(path, std::uintmax_t{3} << 30);
       }},
      {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
  };
  box_.install_test_app();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& path : record_paths()) {
      fs::remove(path);
      c.make(path);
    }

    const StartRun run = run_current();

    ASSERT_EQ(run.exit_code, 0) << "(killed after 60 s: -9 or 137) " << run.stderr_text;
    const JsonObject state = box_.state();
    EXPECT_EQ(json_keys(state), kOutcomeKeys) << "keys read from what is no record";
    EXPECT_EQ(state["last_result"], "already_latest");
    EXPECT_EQ(box_.version_text(), "2.0\n");
    EXPECT_TRUE(box_.app_report()) << "the application was not started";
    // Rewriting a record replaces what stood at its path, never what a link
    // pointed to.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box_.state_path())));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    server_.verify();
  }
}

TEST_F(OddRecordFilesTest, ALinkToARealRecordIsStillRead) {
  box_.install_test_app();
  const fs::path elsewhere = box_.root() / "kept_state.json";
  JsonObject record = JsonObject::object();
  record["kept_by_the_user"] = "yes";
  save_json_file_atomic(elsewhere, record);
  fs::create_symlink(elsewhere, box_.state_path());

  const StartRun run = run_current();

  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const JsonObject state = box_.state();
  EXPECT_EQ(state["kept_by_the_user"], "yes");
  EXPECT_EQ(state["last_result"], "already_latest");
  server_.verify();
}

}  // namespace
}  // namespace orlamo::test
