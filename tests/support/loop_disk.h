// A file system of its own, held in an image file and mounted over a folder
// for the life of the object (Linux, as root; POSIX tests only): XFS through a
// loop device, for simulated power loss, or exFAT through FUSE, which refuses
// hard links. A test that cannot have one skips with skip_reason().
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace orlamo::test {

class LoopDisk {
 public:
  enum class Kind { kXfs, kExfat };

  // Makes a `bytes` image at `image` (outside `folder`) and mounts it over
  // `folder`, which must exist; what the folder held is hidden meanwhile.
  LoopDisk(Kind kind, std::filesystem::path image, std::filesystem::path folder,
           std::uintmax_t bytes);
  // Unmounts and detaches; the image stays.
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Why the disk could not be mounted; empty when it is mounted.
  const std::string& skip_reason() const { return skip_reason_; }

  // XFS only: stops the file system at once, writing back neither its log nor
  // cached data (what a power loss does), then mounts it again. Whatever was
  // not flushed is gone afterwards. Throws std::runtime_error on failure.
  void lose_power();

 private:
  bool mount_image();
  void unmount() noexcept;

  Kind kind_;
  std::filesystem::path image_;
  std::filesystem::path folder_;
  std::string device_;  // the loop device of a FUSE mount; empty otherwise
  bool mounted_ = false;
  std::string skip_reason_;
};

}  // namespace orlamo::test
