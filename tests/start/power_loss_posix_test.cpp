// A finished update survives a power loss right after the launcher ended:
// the application folder lies on an XFS image that is shut down without
// writing anything back (the way xfstests simulate a power loss) and mounted
// again. XFS keeps a rename whose file data never reached the disk as an empty
// file; ext4 hides that by flushing on rename, so only XFS shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "start/end_to_end.h"
#include "support/loop_disk.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kDiskBytes = 400u << 20;  // above mkfs.xfs's smallest size

using PowerLossTest = EndToEndTest;

TEST_F(PowerLossTest, FinishedUpdateIsOnDiskAndNoRecordIsAheadOfIt) {
  for (const std::string type : {"exe", "zip", "7z"}) {
    SCOPED_TRACE(type);
    const fs::path file = release_of_kind(type);
    LoopDisk disk(LoopDisk::Kind::kXfs, box_.root() / ("xfs-" + type + ".img"), box_.app_dir(),
                  kDiskBytes);
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    fs::copy_file(start_executable_path(), box_.launcher_path());
    box_.install_seven_zip();
    install_older_app();
    const std::string previous = read_file(box_.target_exe());
    JsonObject old_state = JsonObject::object();
    old_state["last_result"] = "already_latest";
    old_state["current_version"] = "1.0";
    save_json_file_atomic(box_.state_path(), old_state);
    write_text_file_atomic(box_.version_path(), "1.0\n");
    // The starting point itself is on disk.
    ::sync();
    serve_metadata(required_metadata(type, file));
    serve_file(release_path_of_kind(type), file);

    const StartRun run = box_.run(server_args());
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(box_.state()["last_result"], "updated");
    disk.lose_power();

    const bool is_new = read_file(box_.target_exe()) == read_file(exe_release_.path);
    EXPECT_TRUE(is_new) << "the executable of a finished update is gone after the power loss ("
                        << fs::file_size(box_.target_exe()) << " bytes)";
    EXPECT_TRUE(read_file(box_.app_dir() / "Tresk.prev.exe") == previous)
        << "the backup is not the previous executable";
    const JsonObject state = box_.state();
    EXPECT_TRUE(state == old_state || (state["last_result"] == "updated" && is_new))
        << "the state is ahead of the executable: " << state.dump();
    const std::string version = box_.version_text();
    EXPECT_TRUE(version == "1.0\n" || (version == "2.0\n" && state != old_state)) << version;
  }
}

}  // namespace
}  // namespace orlamo::test
