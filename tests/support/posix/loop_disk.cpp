/*
 * Builds a file system in an image file and mounts it over a folder by running the system's own
 * tools as child processes. The constructor checks what is needed, makes the image and mounts it,
 * and stops at the first failed step with the reason kept in skip_reason_. The members mounted_
 * and device_ record what unmount() has to undo. A simulated power loss stops XFS and then goes
 * through the same unmount and mount steps again.
 */
#include "support/loop_disk.h"

#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/search_path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace orlamo::test {
namespace {

namespace fs = std::filesystem;

// System tools live in sbin folders that a test's PATH may lack.
std::optional<fs::path> find_tool(const std::string& name) {
  if (auto found = platform::find_on_search_path(name)) return found;
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A status of -1 with a "not found" text in `err` stands for a missing tool, so callers treat it
// like any other failed run.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `name` (looked up as find_tool does) with `args`; its output is kept
// in files beside `image`.
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args,
                 const fs::path& image) {
  const std::optional<fs::path> tool = find_tool(name);
  if (!tool) return {-1, "", name + " not found"};
  std::vector<std::string> argv{tool->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each call reuses these two files, so the output is read back before returning.
  const fs::path out = image.string() + ".out";
  const fs::path err = image.string() + ".err";
  ToolRun run;
  run.status = run_to_end(argv, platform::Environment::current(), out, err);
  run.out = read_file(out);
  run.err = read_file(err);
  while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == ' ')) run.out.pop_back();
  return run;
}

}  // namespace

LoopDisk::LoopDisk(Kind kind, fs::path image, fs::path folder, std::uintmax_t bytes)
    : kind_(kind), image_(std::move(image)), folder_(std::move(folder)) {
  if (::geteuid() != 0) {
    skip_reason_ = "mounting a disk image needs root";
    return;
  }
  const char* package = kind_ == Kind::kXfs ? "xfsprogs" : "exfat-fuse and exfatprogs";
  // The tool "mount" is not checked here; if it is missing, mount_image() reports that. Only exFAT
  // needs losetup, as the XFS mount sets up its loop device itself.
  const std::vector<std::string> tools =
      kind_ == Kind::kXfs ? std::vector<std::string>{"mkfs.xfs", "xfs_io"}
                          : std::vector<std::string>{"mkfs.exfat", "mount.exfat-fuse", "losetup"};
  for (const std::string& tool : tools) {
    if (!find_tool(tool)) {
      skip_reason_ = tool + " is missing (Debian package " + package + ")";
      return;
    }
  }
  if (kind_ == Kind::kExfat && !fs::exists("/dev/fuse")) {
    skip_reason_ = "/dev/fuse is missing";
    return;
  }
  {
    std::error_code error;
    fs::remove(image_, error);
    // resize_file() works only on an existing file, so an empty one is made first and then
    // extended to `bytes`.
    write_file(image_, "");
    fs::resize_file(image_, bytes);
  }
  const ToolRun made = kind_ == Kind::kXfs ? run_tool("mkfs.xfs", {"-q", "-f", image_}, image_)
                                           : run_tool("mkfs.exfat", {image_}, image_);
  if (made.status != 0) {
    skip_reason_ = "making the file system failed: " + made.err;
    return;
  }
  // The result can be ignored because a failure has already set skip_reason_ and left mounted_
  // false.
  mount_image();
}

bool LoopDisk::mount_image() {
  if (kind_ == Kind::kXfs) {
    // With "-o loop", mount attaches the loop device and the unmount releases it, so device_ stays
    // empty for XFS.
    const ToolRun mounted = run_tool("mount", {"-o", "loop", image_, folder_}, image_);
    if (mounted.status != 0) {
      skip_reason_ = "mounting the XFS image failed (loop devices?): " + mounted.err;
      return false;
    }
  } else {
    const ToolRun attached = run_tool("losetup", {"-f", "--show", image_}, image_);
    if (attached.status != 0 || attached.out.empty()) {
      skip_reason_ = "no loop device for the exFAT image: " + attached.err;
      return false;
    }
    // run_tool() trims trailing line feeds, so output such as "/dev/loop3\n" becomes a usable
    // device path.
    device_ = attached.out;
    // FUSE refuses a folder that holds something unless told otherwise.
    const ToolRun mounted =
        run_tool("mount.exfat-fuse", {"-o", "nonempty", device_, folder_}, image_);
    if (mounted.status != 0) {
      // The device was attached above and would stay so without a mount. Clearing device_
      // afterwards keeps unmount() from detaching it a second time.
      run_tool("losetup", {"-d", device_}, image_);
      device_.clear();
      skip_reason_ = "mounting the exFAT image through FUSE failed: " + mounted.err;
      return false;
    }
  }
  mounted_ = true;
  return true;
}

void LoopDisk::unmount() noexcept {
  try {
    // A process still using the disk would block a plain unmount.
    if (mounted_ && run_tool("umount", {folder_}, image_).status != 0) {
      // A lazy unmount takes the folder out of the tree at once, and the kernel finishes when the
      // last user lets go.
      run_tool("umount", {"-l", folder_}, image_);
    }
    mounted_ = false;
    // Detaching comes after the unmount, since the mount still uses the device. Resetting both
    // members makes a second call do nothing, as when the destructor follows a failed remount.
    if (!device_.empty()) run_tool("losetup", {"-d", device_}, image_);
    device_.clear();
  } catch (...) {
    // A fixture that cannot tidy up must not end the test run.
  }
}

LoopDisk::~LoopDisk() { unmount(); }

void LoopDisk::lose_power() {
  if (kind_ != Kind::kXfs || !mounted_)
    throw std::runtime_error("lose_power needs a mounted XFS disk");
  const ToolRun shutdown = run_tool("xfs_io", {"-x", "-c", "shutdown", folder_}, image_);
  if (shutdown.status != 0) throw std::runtime_error("xfs_io shutdown failed: " + shutdown.err);
  // A file system that was shut down refuses further work until it is mounted afresh. The new
  // mount recovers from what had reached the image.
  unmount();
  // If mounting fails, mount_image() has just set skip_reason_, which becomes the message of the
  // exception.
  if (!mount_image()) throw std::runtime_error(skip_reason_);
}

}  // namespace orlamo::test
