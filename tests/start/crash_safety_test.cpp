// The built launcher killed with SIGKILL at many points of a real update (exe,
// zip and 7z releases): during the download, on entry to system calls of the
// checks, the extraction, each rename and each record write (strace fault
// injection). After every kill the application folder holds the previous or
// the new executable whole, the backup is the older one or the previous
// executable whole, every record reads as its old or new content, and
// the next run, without a network, starts the application and leaves nothing
// behind. ORLAMO_CRASH_KILLS sets the number of kills per release kind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "start/end_to_end.h"
#include "support/host_tools.h"
#include "support/archive_maker.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";
constexpr int kDefaultKillsPerKind = 20;
constexpr const char* kOlderBackup = "the backup of an older update";
// Renames, links and record writes are few and each one matters; the rest are
// sampled.
const std::vector<std::string> kEverySyscall{"rename", "renameat", "renameat2", "link", "linkat"};
const std::vector<std::string> kSampledSyscalls{"write", "wait4",  "fsync", "unlink", "unlinkat",
                                                "mkdir", "openat", "close", "read",   "recvfrom",
                                                "poll",  "flock",  "chmod", "rmdir",  "newfstatat"};

struct KillPoint {
  std::string syscall;  // empty: the download pauses at `pause_at` and is killed there
  int when = 0;         // the call to kill on, counted from 1
  std::int64_t pause_at = 0;
  std::string label() const {
    return syscall.empty() ? "download@" + std::to_string(pause_at)
                           : syscall + "#" + std::to_string(when);
  }
};

int kills_per_kind() {
  const char* text = std::getenv("ORLAMO_CRASH_KILLS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : kDefaultKillsPerKind;
}

// `count` values spread evenly over 1..total.
std::vector<int> spread(int total, int count) {
  std::vector<int> values;
  count = std::min(count, total);
  for (int i = 0; i < count; ++i)
    values.push_back(1 + static_cast<int>(std::int64_t{i} * total / count));
  return values;
}

// Calls per system call name in an strace output file.
std::map<std::string, int> count_calls(const fs::path& trace) {
  std::map<std::string, int> counts;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto paren = line.find('(');
    if (paren != std::string::npos && paren > 0) ++counts[line.substr(0, paren)];
  }
  return counts;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

struct Tally {
  int kills = 0, completed = 0, old_exe = 0, new_exe = 0;
};

class CrashSafetyTest : public EndToEndTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    const fs::path release_dir = box_.root() / "release";
    fs::path file = exe_release_.path;
    if (kind != "exe") {
      const fs::path source = release_dir / "archive-source";
      fs::create_directories(source / "bin");
      fs::copy_file(exe_release_.path, source / "bin" / "Tresk.exe",
                    fs::copy_options::overwrite_existing);
      write_file(source / "readme.txt", std::string(200000, 'r'));
      file = release_dir / ("Tresk-2.0." + kind);
      if (kind == "zip") {
        run_host_tool("zip", {"-q", "-r", fs::absolute(file), "readme.txt", "bin"}, source);
      } else {
        make_7z(file, source);
      }
    }
    release_ = describe_release(file);
    ScriptedResponse meta = ScriptedResponse::text(metadata_for("/files/" + kind).dump());
    meta.times = 0;
    server_.always("GET", "/meta/whole", meta);
    ScriptedResponse whole;
    whole.body_file = file;
    whole.times = 0;
    server_.always("GET", "/files/" + kind, whole);
    accept_issue_reports();
    server_.skip_verify();
  }

  // A required update (without a window an optional one would be skipped).
  JsonObject metadata_for(const std::string& path) const {
    JsonObject metadata = release_metadata(release_, path, GetParam(), "2.0");
    metadata["release"]["required_update"] = true;
    if (GetParam() != "exe") metadata["release"]["target_sha256"] = exe_release_.sha256;
    return metadata;
  }

  std::vector<std::string> update_args() const {
    return server_args({"--metadata-path", "/meta/whole", "--7z-path", "/usr/bin/7zz"});
  }

  // The previous executable, state and version, and an empty runtime folder.
  void reset_folder() {
    for (const auto& entry : fs::directory_iterator(box_.app_dir())) {
      if (entry.path().filename() != "start") fs::remove_all(entry.path());
    }
    fs::remove_all(runtime_dir());
    install_older_app();
    old_exe_ = read_file(box_.target_exe());
    write_file(backup_path(), kOlderBackup);
    old_state_ = JsonObject::object();
    old_state_["last_result"] = "already_latest";
    old_state_["current_version"] = "1.0";
    old_state_["kept_by_every_writer"] = "yes";
    save_json_file_atomic(box_.state_path(), old_state_);
    write_text_file_atomic(box_.version_path(), "1.0\n");
  }
  fs::path runtime_dir() const { return box_.local_app_data() / "OrlamoClient" / "runtime"; }
  fs::path backup_path() const { return box_.app_dir() / "Tresk.prev.exe"; }

  // One full update under strace: how often each watched call is made.
  std::map<std::string, int> census() {
    reset_folder();
    std::vector<std::string> names = kEverySyscall;
    names.insert(names.end(), kSampledSyscalls.begin(), kSampledSyscalls.end());
    const fs::path trace = box_.root() / "census.txt";
    const pid_t pid =
        box_.start(update_args(), traced_env(),
                   {kStrace, "-qq", "-o", trace.string(), "-e", "trace=" + join(names)});
    const StartRun run = box_.finish(pid);
    LauncherSandbox::end_process_group(pid);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(read_file(box_.target_exe()) == read_file(exe_release_.path))
        << "the update under strace did not install the release";
    return count_calls(trace);
  }

  std::vector<KillPoint> kill_points(const std::map<std::string, int>& calls, int budget) const {
    std::vector<KillPoint> points;
    for (const std::string& name : kEverySyscall) {
      const auto it = calls.find(name);
      for (int n = 1; it != calls.end() && n <= it->second; ++n) points.push_back({name, n});
    }
    for (std::int64_t offset : {std::int64_t{0}, release_.size / 3, release_.size * 2 / 3}) {
      points.push_back({"", 0, offset});
    }
    std::vector<std::pair<std::string, int>> sampled;
    for (const std::string& name : kSampledSyscalls) {
      if (calls.count(name)) sampled.emplace_back(name, calls.at(name));
    }
    for (std::size_t i = 0; i < sampled.size(); ++i) {
      const int left = budget - static_cast<int>(points.size());
      const int names_left = static_cast<int>(sampled.size() - i);
      if (left <= 0) break;
      const int share = (left + names_left - 1) / names_left;
      for (int n : spread(sampled[i].second, share)) points.push_back({sampled[i].first, n});
    }
    if (static_cast<int>(points.size()) > budget) points.resize(budget);
    return points;
  }

  // Runs the update and kills it at `point`; true when it was killed.
  bool run_killed(const KillPoint& point) {
    StartRun run;
    if (point.syscall.empty()) {
      ScriptedResponse paused;
      paused.body_file = release_.path;
      paused.pause_after = point.pause_at;
      paused.pause_sec = ScriptedResponse::kStallForever;
      paused.times = 0;
      const std::string path = "/files/paused-" + std::to_string(point.pause_at);
      ScriptedResponse meta = ScriptedResponse::text(metadata_for(path).dump());
      meta.times = 0;
      server_.always("GET", "/meta" + path, meta);
      server_.always("GET", path, paused);
      const pid_t pid =
          box_.start(server_args({"--metadata-path", "/meta" + path, "--7z-path", "/usr/bin/7zz"}));
      wait_for_download_bytes(point.pause_at);
      kill(pid, SIGKILL);
      run = box_.finish(pid);
      LauncherSandbox::end_process_group(pid);
    } else {
      const pid_t pid = box_.start(
          update_args(), traced_env(),
          {kStrace, "-qq", "-o", "/dev/null", "-e", "trace=" + point.syscall, "-e",
           "inject=" + point.syscall + ":signal=SIGKILL:when=" + std::to_string(point.when)});
      run = box_.finish(pid);
      LauncherSandbox::end_process_group(pid);
    }
    return run.exit_code != 0;
  }

  void wait_for_download_bytes(std::int64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(box_.app_dir())) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (name.starts_with("Tresk.update.") &&
            static_cast<std::int64_t>(fs::file_size(entry.path(), ignored)) >= bytes) {
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the download never reached " << bytes << " bytes";
  }

  // What a kill may leave: the old or the new of everything, and the records
  // never ahead of the executable.
  void check_after_kill(Tally& tally) {
    const std::string exe = read_file(box_.target_exe());
    const bool is_new = exe == read_file(exe_release_.path);
    EXPECT_TRUE(is_new || exe == old_exe_)
        << "the executable is neither the previous nor the new one";
    (is_new ? tally.new_exe : tally.old_exe)++;

    const JsonObject state = box_.state();
    if (state != old_state_) {
      EXPECT_EQ(state.value("last_result", ""), "updated");
      // The pinned hash of an archive, the release's own for a plain executable.
      EXPECT_EQ(state.value("current_sha256", ""), exe_release_.sha256);
      EXPECT_EQ(state.value("kept_by_every_writer", ""), "yes");
      EXPECT_TRUE(is_new) << "the state says updated before the executable was";
    }
    // The older backup is replaced only by the whole previous executable, and
    // only once the new one is in place.
    const std::string backup = fs::exists(backup_path()) ? read_file(backup_path()) : "(missing)";
    EXPECT_TRUE(backup == kOlderBackup || backup == old_exe_)
        << "the backup is neither the older one nor the previous executable";
    if (!is_new) {
      EXPECT_TRUE(backup == kOlderBackup) << "the backup changed, the executable did not";
    }

    const std::string version = box_.version_text();
    EXPECT_TRUE(version == "1.0\n" || version == "2.0\n") << version;
    if (version == "2.0\n") {
      EXPECT_NE(state, old_state_) << "the version file is ahead of the state";
    }
  }

  // The next run without a network starts whatever executable is there and
  // removes everything the killed run left.
  void check_next_run() {
    const StartRun run = box_.run(server_args({"--server-base-url", kUnreachableBase}));
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(box_.app_report()) << "the application was not started";
    EXPECT_EQ(box_.leftovers(), std::vector<std::string>{});
    if (fs::exists(runtime_dir())) {
      for (const auto& entry : fs::directory_iterator(runtime_dir())) {
        // An unexpired token file of the killed run may stay until it expires.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.starts_with("start_launch_") && name.ends_with(".json")) << name;
      }
    }
  }

  ReleaseFile release_;
  std::string old_exe_;
  JsonObject old_state_;
};

TEST_P(CrashSafetyTest, KilledUpdateLeavesAStartableFolder) {
  const std::map<std::string, int> calls = census();
  const std::vector<KillPoint> points = kill_points(calls, kills_per_kind());
  Tally tally;
  std::map<std::string, int> by_call;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.label());
    reset_folder();
    const bool killed = run_killed(point);
    (killed ? tally.kills : tally.completed)++;
    if (killed) by_call[point.syscall.empty() ? "download" : point.syscall]++;
    check_after_kill(tally);
    check_next_run();
    if (HasFailure()) break;
  }
  std::ostringstream summary;
  summary << GetParam() << ": " << points.size() << " runs, " << tally.kills << " killed ("
          << tally.old_exe << " left the previous executable, " << tally.new_exe
          << " the new one), " << tally.completed << " completed; kills by call:";
  for (const auto& [name, count] : by_call) summary << " " << name << "=" << count;
  std::cout << summary.str() << std::endl;
  RecordProperty("summary", summary.str());
  EXPECT_GT(tally.kills, 0);
}

// Where the file system refuses hard links, the backup is a flushed copy and
// the update goes on.
TEST_P(CrashSafetyTest, RefusedLinkMakesTheBackupACopy) {
  reset_folder();
  struct stat before {};
  ASSERT_EQ(::stat(box_.target_exe().c_str(), &before), 0);
  const pid_t pid = box_.start(update_args(), traced_env(),
                               {kStrace, "-qq", "-o", "/dev/null", "-e", "trace=link,linkat", "-e",
                                "inject=link,linkat:error=EPERM"});
  const StartRun run = box_.finish(pid);
  LauncherSandbox::end_process_group(pid);

  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const fs::path backup = box_.app_dir() / "Tresk.prev.exe";
  struct stat after {};
  ASSERT_EQ(::stat(backup.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, before.st_mode & 0777);
  EXPECT_TRUE(read_file(backup) == old_exe_);
  EXPECT_TRUE(read_file(box_.target_exe()) == read_file(exe_release_.path));
}

INSTANTIATE_TEST_SUITE_P(ReleaseKinds, CrashSafetyTest, ::testing::Values("exe", "zip", "7z"),
                         [](const auto& info) {
                           return info.param == "7z" ? std::string("sevenz") : info.param;
                         });

}  // namespace
}  // namespace orlamo::test
