// The built launcher removing what killed runs left behind, and only that:
// entries of its own name patterns that no running launcher holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_lock.h"
#include "start/end_to_end.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

using LeftoversTest = EndToEndTest;

// Gives the time `age` before now as milliseconds since the epoch, in text for a file name: 0
// gives the present moment, 181 a stamp three minutes and one second old.
std::string millis_ago(std::chrono::seconds age) {
  using namespace std::chrono;
  return std::to_string(
      duration_cast<milliseconds>((system_clock::now() - age).time_since_epoch()).count());
}

TEST_F(LeftoversTest, EarlierRunsLeftoversGoAndHeldOnesStay) {
  box_.install_test_app();
  const fs::path app = box_.app_dir();
  const fs::path runtime = box_.local_app_data() / "OrlamoClient" / "runtime";
  const std::string expired = millis_ago(std::chrono::seconds(181));
  const std::string fresh = millis_ago(std::chrono::seconds(0));
  fs::create_directories(box_.root() / "outside");
  write_file(box_.root() / "outside" / "keep.txt", "x");

  enum Kind { kFile, kFolder, kLink };
  struct Case {
    fs::path path;
    Kind kind;
    bool held;
    bool removed;
  };
  const std::vector<Case> cases = {
      {app / "Tresk.update.abcdefgh.download", kFile, false, true},
      {app / "Tresk.update.held_000.download", kFile, true, false},
      {app / "Tresk.unpack.a1b2c3d4", kFolder, false, true},
      {app / "Tresk.unpack.held_dir", kFolder, true, false},
      {app / "start_state.json.q1w2e3r4.tmp", kFile, false, true},
      {app / "Tresk.version.zzzz_zzz.tmp", kFile, false, true},
      {app / "start_hash_cache.json.abcdefgh.tmp", kFile, false, true},
      {app / "start_hash_cache.json.held_tmp.tmp", kFile, true, false},
      {app / "other.json.abcdefgh.tmp", kFile, false, false},
      {app / "Tresk.update.short.download", kFile, false, false},
      {app / "Tresk.unpack.notafold", kFile, false, false},
      {app / "Tresk.unpack.linklink", kLink, false, false},
      {app / "Tresk.prev.exe", kFile, false, false},
      {app / "Tresk.prev.exe.b4ckup_1.tmp", kFile, false, true},
      {app / "Tresk.prev.exe.held_bak.tmp", kFile, true, false},
      {runtime / ("start_launch_123_" + expired + ".json"), kFile, false, true},
      {runtime / ("start_launch_123_" + expired + ".json.abcdefgh.tmp"), kFile, false, true},
      {runtime / ("start_launch_9_" + expired + ".json"), kFile, true, false},
      {runtime / ("start_launch_123_" + fresh + ".json"), kFile, false, false},
      {runtime / "notes.txt", kFile, false, false},
  };
  std::vector<platform::PathLock> holds;
  for (const Case& c : cases) {
    if (c.kind == kFile) write_file(c.path, "left");
    if (c.kind == kFolder) write_file(c.path / "bin" / "Tresk.exe", "left");
    if (c.kind == kLink) fs::create_directory_symlink(box_.root() / "outside", c.path);
    // The test process stands in for a launcher running at the same moment.
    if (c.held) holds.push_back(*platform::PathLock::try_acquire(c.path));
  }

  const StartRun run = box_.run({"--skip-update", "--no-ui"});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;

  const std::vector<std::string> messages = box_.log_messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed);
    // The whole line: one name may begin another.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Leftover of an earlier run removed: " + c.path.string()),
              c.removed ? 1 : 0);
  }
  EXPECT_TRUE(fs::exists(box_.root() / "outside" / "keep.txt"));
  EXPECT_TRUE(box_.app_report());
}

}  // namespace
}  // namespace orlamo::test
