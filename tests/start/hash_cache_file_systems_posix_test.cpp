// The built launcher's hash cache on real file systems: it answers for an
// unchanged executable only where every write moves the file's identity
// (tmpfs, ext4). On exFAT and FAT (through FUSE) a same-size overwrite can keep
// size and times, so there the executable is hashed at every run.
//
// Needs root and the mount tools (and /dev/fuse for exFAT and FAT); skips
// without them.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_identity.h"
#include "platform/search_path.h"
#include "records/hash_cache.h"
#include "start/end_to_end.h"
#include "support/child_process.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

enum class Kind { kTmpfs, kExt4, kExfat, kFat };

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::kTmpfs:
      return "tmpfs";
    case Kind::kExt4:
      return "ext4";
    case Kind::kExfat:
      return "exFAT";
    case Kind::kFat:
      return "FAT";
  }
  return "?";
}

// A system program, also where PATH lacks the sbin folders.
std::optional<fs::path> tool(const std::string& name) {
  if (auto found = platform::find_on_search_path(name)) return found;
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin"}) {
    if (::access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
  }
  return std::nullopt;
}

// A file system of `kind` mounted over a folder for the life of the object,
// its image and the programs' output kept in `work`. skip_reason() says why
// it could not be made.
class MountedFolder {
 public:
  MountedFolder(Kind kind, const fs::path& folder, const fs::path& work)
      : folder_(folder), work_(work) {
    if (::geteuid() != 0) {
      skip_reason_ = "mounting a file system needs root";
      return;
    }
    fs::create_directories(work_);
    switch (kind) {
      case Kind::kTmpfs:
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256m") != 0) {
          skip_reason_ = std::string("cannot mount tmpfs: ") + std::strerror(errno);
        } else {
          unmount_ = true;
        }
        break;
      case Kind::kExt4:
        if (make_image({"mkfs.ext4", "-q", "-F"}) &&
            run({"mount", "-o", "loop", image().string(), folder_.string()})) {
          unmount_ = true;
        }
        break;
      case Kind::kExfat:
        // exfat-fuse wants a block device.
        if (need_fuse() && make_image({"mkfs.exfat"}) &&
            run({"losetup", "-f", "--show", image().string()})) {
          loop_device_ = read_file(work_ / "tool.out");
          while (!loop_device_.empty() && loop_device_.back() == '\n') loop_device_.pop_back();
          serve_fuse({"mount.exfat-fuse", "-d", loop_device_, folder_.string()});
        }
        break;
      case Kind::kFat:
        // fusefat refuses writes into an existing file of many small
        // clusters (EPERM); with 32 KiB clusters it writes.
        if (need_fuse() && make_image({"mkfs.vfat", "-F", "32", "-s", "64"})) {
          serve_fuse({"fusefat", "-f", "-o", "rw+", image().string(), folder_.string()});
        }
        break;
    }
  }
  ~MountedFolder() {
    if (unmount_) run({"umount", folder_.string()});
    if (fuse_pid_ > 0) reap_process(fuse_pid_, std::chrono::seconds(10));
    if (!loop_device_.empty()) run({"losetup", "-d", loop_device_});
  }
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }

 private:
  fs::path image() const { return work_ / "disk.img"; }

  // Runs a system program to its end; on failure sets the skip reason.
  bool run(std::vector<std::string> argv) {
    const std::optional<fs::path> program = tool(argv[0]);
    if (!program) {
      skip_reason_ = argv[0] + " is not installed (scripts/install-deps.sh)";
      return false;
    }
    argv[0] = program->string();
    const int status =
        run_to_end(argv, platform::Environment::current(), work_ / "tool.out", work_ / "tool.err");
    if (status != 0) {
      skip_reason_ = argv[0] + " failed: " + read_file(work_ / "tool.err");
      return false;
    }
    return true;
  }

  bool make_image(std::vector<std::string> mkfs) {
    write_file(image(), "");
    fs::resize_file(image(), std::uintmax_t{256} << 20);
    mkfs.push_back(image().string());
    return run(mkfs);
  }

  bool need_fuse() {
    if (::access("/dev/fuse", R_OK | W_OK) == 0) return true;
    skip_reason_ = "no usable /dev/fuse";
    return false;
  }

  // Starts the FUSE program in the foreground, as a child of this process,
  // and waits until its file system stands over the folder.
  void serve_fuse(std::vector<std::string> argv) {
    const std::optional<fs::path> program = tool(argv[0]);
    if (!program) {
      skip_reason_ = argv[0] + " is not installed (scripts/install-deps.sh)";
      return;
    }
    argv[0] = program->string();
    fuse_pid_ =
        start_child(argv, platform::Environment::current(), work_ / "fuse.out", work_ / "fuse.err");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      struct statfs info {};
      if (::statfs(folder_.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC) {
        unmount_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(static_cast<pid_t>(fuse_pid_), &status, WNOHANG) == fuse_pid_) {
        fuse_pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    skip_reason_ = argv[0] + " did not mount: " + read_file(work_ / "fuse.err");
  }

  fs::path folder_;
  fs::path work_;
  std::string skip_reason_;
  bool unmount_ = false;
  long fuse_pid_ = -1;
  std::string loop_device_;
};

// The release: a program small enough for one FAT cluster (fusefat damages
// an existing file of several clusters when it is written again).
constexpr const char* kReleaseScript = "#!/bin/sh\n# build 2.0\nexit 0\n";

struct FileSystemCase {
  friend void PrintTo(const FileSystemCase& c, std::ostream* out) { *out << kind_name(c.kind); }

  Kind kind;
  bool tracks_every_write;
  // fusefat serves the pages of a large program wrongly when it runs (the
  // launcher crashes there), so on FAT the launcher stays outside and only
  // the executable's folder is the mount. Installing into it fails then
  // (fusefat refuses chmod), after the hash, which is what counts here.
  bool whole_app_folder = true;
};

// FUSE mounts only over an empty folder.
const fs::path& emptied(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
  return folder;
}

// Writes a program (fusefat refuses to set permission bits, and a copy that
// carries them fails there), then makes it executable where files have such
// bits. An existing file is overwritten in place.
void put_program(const fs::path& to, const std::string& bytes) {
  write_file(to, bytes);
  std::error_code ignored;
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add, ignored);
}

class HashCacheFileSystemTest : public EndToEndTest,
                                public ::testing::WithParamInterface<FileSystemCase> {
 protected:
  HashCacheFileSystemTest() : mounted_(GetParam().kind, mount_point(), box_.root() / "disk") {
    write_file(box_.root() / "release" / "Tresk-small.exe", kReleaseScript);
    release_ = describe_release(box_.root() / "release" / "Tresk-small.exe");
    // A mount over the application folder hides the launcher's copy: put it
    // on the new file system.
    if (mounted_.skip_reason().empty() && GetParam().whole_app_folder) {
      put_program(box_.launcher_path(), read_file(start_executable_path()));
    }
  }
  void SetUp() override {
    if (!mounted_.skip_reason().empty()) GTEST_SKIP() << mounted_.skip_reason();
  }

  const fs::path& mount_point() {
    if (GetParam().whole_app_folder) return emptied(box_.app_dir());
    fs::create_directories(exe_folder_);
    return exe_folder_;
  }
  fs::path target_exe() const { return exe_folder_ / "Tresk.exe"; }

  // Runs the launcher against the server with a fresh log.
  StartRun run_launcher() {
    std::error_code ignored;
    fs::remove(box_.log_path(), ignored);
    return box_.run(server_args(
        {"--app-exe", platform::path_to_utf8(target_exe().lexically_relative(box_.app_dir()))}));
  }
  // Sets the file's times with touch -d, as a user would (on FAT and exFAT
  // the change time goes with them).
  void touch_back(const fs::path& path, std::chrono::sys_seconds when) const {
    const fs::path out = box_.root() / "touch.out";
    const int status =
        run_to_end({tool("touch")->string(), "-d",
                    "@" + std::to_string(when.time_since_epoch().count()), path.string()},
                   platform::Environment::current(), out, out);
    ASSERT_EQ(status, 0) << read_file(out);
    ASSERT_EQ(platform::file_identity(path).modified_ns,
              std::chrono::nanoseconds(when.time_since_epoch()).count())
        << "the file system did not keep the time";
  }
  std::string logged_local_sha() const {
    return box_.find_log("Local executable sha=").value_or("(no hash logged)");
  }

  // A required release, so that it goes ahead without a window.
  void serve_required_release(bool with_download) {
    JsonObject metadata = release_metadata(release_, kExePath, "exe", "2.0");
    metadata["release"]["required_update"] = true;
    serve_metadata(metadata);
    if (with_download) serve_file(kExePath, release_.path);
  }
  fs::path cache_path() const { return hash_cache_path(box_.state_path()); }

  const fs::path exe_folder_ =
      GetParam().whole_app_folder ? box_.app_dir() : box_.app_dir() / "mounted";
  MountedFolder mounted_;
  ReleaseFile release_;
};

TEST_P(HashCacheFileSystemTest, AnEntryForTheFileCountsOnlyWhereEveryWriteMovesItsIdentity) {
  const bool trusted = GetParam().tracks_every_write;
  put_program(target_exe(), std::string(kReleaseScript) + "# older build\n");
  const std::string older_sha = file_sha256(target_exe());
  const platform::FileIdentity identity = platform::file_identity(target_exe());
  EXPECT_EQ(identity.tracks_every_write, trusted);
  // The entry claims the release's hash for the older build: only a launcher
  // that trusts it for the unchanged file finds the executable current.
  detail::store_hash_cache_entry(cache_path(), target_exe(), identity, release_.sha256);
  serve_required_release(/*with_download=*/!trusted);

  const StartRun run = run_launcher();

  EXPECT_EQ(logged_local_sha(),
            "Local executable sha=" + (trusted ? release_.sha256 : older_sha).substr(0, 12));
  if (trusted) {
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(box_.state()["last_result"], "already_latest");
  } else {
    EXPECT_NE(box_.state()["last_result"], "already_latest");
  }
  server_.verify();
}

TEST_P(HashCacheFileSystemTest, ASameSizeChangeThatKeepsTheTimesIsHashedAgain) {
  const fs::path changed = box_.root() / "changed.exe";
  // The same size as the release, other bytes.
  std::string bytes = kReleaseScript;
  bytes[bytes.find("2.0")] = '1';
  write_file(changed, bytes);
  const std::string changed_sha = file_sha256(changed);

  struct Way {
    const char* name;
    std::function<void(std::chrono::sys_seconds)> change;  // given the time to keep
  };
  const Way ways[] = {
      {"overwritten, then touch -d back",
       [&](std::chrono::sys_seconds kept) {
         write_file(target_exe(), bytes);
         touch_back(target_exe(), kept);
       }},
      {"cp -p of a file with the same time",
       [&](std::chrono::sys_seconds kept) {
         touch_back(changed, kept);
         // Only the times: fusefat refuses the permission bits that -p carries too.
         ASSERT_EQ(run_to_end({tool("cp")->string(), "--preserve=timestamps", changed.string(),
                               target_exe().string()},
                              platform::Environment::current(), box_.root() / "cp.out",
                              box_.root() / "cp.err"),
                   0)
             << read_file(box_.root() / "cp.err");
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // The release in place, last written an hour ago (an even second, which
    // FAT can store): a settled file whose hash may be kept where the file
    // system allows it.
    put_program(target_exe(), kReleaseScript);
    const auto hour_ago = std::chrono::floor<std::chrono::seconds>(
        std::chrono::system_clock::now() - std::chrono::hours(1));
    const std::chrono::sys_seconds kept(hour_ago.time_since_epoch() -
                                        hour_ago.time_since_epoch() % 2);
    touch_back(target_exe(), kept);
    serve_required_release(/*with_download=*/false);
    StartRun run = run_launcher();
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    ASSERT_EQ(box_.state()["last_result"], "already_latest");
    if (!GetParam().tracks_every_write) {
      EXPECT_FALSE(fs::exists(cache_path())) << "a cache kept where a write may keep the identity";
    }

    way.change(kept);
    serve_required_release(/*with_download=*/true);
    run = run_launcher();
    EXPECT_EQ(logged_local_sha(), "Local executable sha=" + changed_sha.substr(0, 12));
    const bool installs = GetParam().whole_app_folder;
    EXPECT_EQ(box_.state()["last_result"], installs ? "updated" : "required_update_failed");
    if (installs) {
      EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    }
    server_.verify();
    fs::remove(cache_path());
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, HashCacheFileSystemTest,
    ::testing::Values(FileSystemCase{Kind::kTmpfs, true}, FileSystemCase{Kind::kExt4, true},
                      FileSystemCase{Kind::kExfat, false},
                      FileSystemCase{Kind::kFat, false, /*whole_app_folder=*/false}),
    [](const ::testing::TestParamInfo<FileSystemCase>& info) {
      return kind_name(info.param.kind);
    });

}  // namespace
}  // namespace orlamo::test
