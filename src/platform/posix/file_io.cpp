/*
 * Wraps one POSIX descriptor in a move-only owner and adds path-level calls that replace, link,
 * copy, flush and remove files. The opening functions hand a fresh descriptor to a File, which
 * closes it when destroyed; -1 marks an object that owns nothing. Failures mostly become an
 * OSError naming the path, while the writeback hints, the destructor and remove_file do not throw.
 * For durable content, write_all comes first, then sync, then close, the order copy_flushed
 * follows for its copy.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"

namespace orlamo::platform {

namespace {

// The error arrives by value, so errno is read before path.string() can allocate and change it.
[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw OSError::from_errno(error, path.string());
}

void refuse_unless_regular(const struct stat& info, const std::filesystem::path& path) {
  if (S_ISREG(info.st_mode)) return;
  if (S_ISDIR(info.st_mode)) throw_errno(EISDIR, path);
  throw OSError("Not a regular file: '" + path.string() + "'");
}

}  // namespace

// Takes ownership of the descriptor; from here on the caller must not close it.
File::File(int descriptor, std::filesystem::path path) noexcept
    : descriptor_(descriptor), path_(std::move(path)) {}

File::File(File&& other) noexcept
    : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
  // Without this both destructors would close the same number, which may by then belong to another
  // open file.
  other.descriptor_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // On self-move the close below would drop the descriptor the object is about to keep.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    other.descriptor_ = -1;
  }
  return *this;
}

File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

File File::open_for_reading(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  return File(descriptor, path);
}

File File::open_regular_for_reading(const std::filesystem::path& path) {
  // Looked at first, so that a device is not even opened; the look at the
  // open descriptor below is the one that counts.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno(errno, path);
  refuse_unless_regular(info, path);
  // Non-blocking: a FIFO put there since the look must not wait for a writer.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) throw_errno(errno, path);
  // Owned before the remaining checks, so a throw from them also closes the descriptor.
  File file(descriptor, path);
  if (::fstat(descriptor, &info) != 0) throw_errno(errno, path);
  refuse_unless_regular(info, path);
  // Reads of a regular file never wait anyway; the flag has done its work.
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) throw_errno(errno, path);
  return file;
}

// O_EXCL makes creation fail when the name exists, even as a dangling symlink. That case gives
// nullopt, so the caller can tell a taken name from a real failure.
std::optional<File> File::create_new_private(const std::filesystem::path& path) {
  const int descriptor =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) {
    if (errno == EEXIST) return std::nullopt;
    throw_errno(errno, path);
  }
  return File(descriptor, path);
}

File File::open_for_append(const std::filesystem::path& path) {
  // O_APPEND moves each write to the current end of the file; the umask trims 0666 on creation.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) throw_errno(errno, path);
  return File(descriptor, path);
}

std::uint64_t File::size() const {
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) throw_errno(errno, path_);
  return static_cast<std::uint64_t>(info.st_size);
}

// May return fewer bytes than asked for; with a nonzero size, 0 means end of file. A read
// interrupted by a signal is repeated.
std::size_t File::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_errno(errno, path_);
  }
}

void File::write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(descriptor_, data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, path_);
    }
    // A write may be short: with 10 bytes given and 4 taken, the next round sends the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(count));
  }
}

void File::sync() {
  if (::fsync(descriptor_) != 0) throw_errno(errno, path_);
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
  // Errors are left for sync() to report: this call only hurries it along.
  ::sync_file_range(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

void File::finish_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
  ::sync_file_range(
      descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length),
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

void File::close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  // Cleared before the call, so neither a second close() nor the destructor can close the number
  // again, even after a throw.
  descriptor_ = -1;
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(descriptor) != 0 && errno != EINTR) throw_errno(errno, path_);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // Saved first, because building the message strings may change errno.
    const int error = errno;
    throw OSError::from_errno(error, from.string() + "' -> '" + to.string());
  }
}

namespace {

// Cases where a hard link is impossible but a copy may still work, such as EXDEV for two file
// systems. EEXIST is absent, so an existing target is an error and not a reason to copy.
bool link_refused(int error) noexcept {
  return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == EXDEV;
}

// fsync through a read-only descriptor, which Linux allows for files and
// folders alike.
void sync_path(const std::filesystem::path& path, int open_flags) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags);
  if (descriptor < 0) throw_errno(errno, path);
  const int synced = ::fsync(descriptor);
  // Kept because the close that follows may overwrite errno.
  const int error = errno;
  ::close(descriptor);
  if (synced != 0) throw_errno(error, path);
}

void copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to) {
  File source = File::open_for_reading(from);
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) throw_errno(errno, from);
  std::optional<File> copy = File::create_new_private(to);
  // Thrown outside the try block, so a file that was already there is not unlinked by the cleanup.
  if (!copy) throw_errno(EEXIST, to);
  try {
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const std::size_t count = source.read_some(buffer.data(), buffer.size());
      if (count == 0) break;
      copy->write_all(std::string_view(buffer.data(), count));
    }
    // The copy was created as 0600 and gets the source's permission bits only once its content is
    // complete: mode 0100755 gives 0755. Doing this before sync() lets the flush cover the new
    // mode too.
    if (::chmod(to.c_str(), info.st_mode & 0777) != 0) throw_errno(errno, to);
    copy->sync();
    // Closed explicitly because the destructor would discard a close error.
    copy->close();
  } catch (...) {
    ::unlink(to.c_str());
    throw;
  }
}

}  // namespace

void link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return;
  const int error = errno;
  if (!link_refused(error)) {
    throw OSError::from_errno(error, from.string() + "' -> '" + to.string());
  }
  copy_flushed(from, to);
}

// With O_NOFOLLOW a symlink as the last path component fails to open instead of flushing its
// target.
void sync_file(const std::filesystem::path& path) { sync_path(path, O_NOFOLLOW); }

// No POSIX lock keeps a name from being renamed over or unlinked.
void check_replaceable(const std::filesystem::path&) {}

// Flushes the folder's entries, which syncing a file alone does not promise after a create or
// rename.
void sync_folder(const std::filesystem::path& folder) { sync_path(folder, O_DIRECTORY); }

// False covers every failure, a name that does not exist included.
bool remove_file(const std::filesystem::path& path) noexcept {
  return ::unlink(path.c_str()) == 0;
}

}  // namespace orlamo::platform
