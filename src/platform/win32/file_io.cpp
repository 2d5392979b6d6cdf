// Files through Windows handles wrapped in C runtime descriptors, so that File
// keeps one portable descriptor. Every handle shares read, write and delete
// access, as POSIX files do: a file open here can still be renamed or removed.
#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/utf8_path.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Larger requests go in pieces; ReadFile and WriteFile take 32-bit sizes.
constexpr std::size_t kMaxTransfer = 1u << 30;

HANDLE handle_of(int descriptor) noexcept {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

[[noreturn]] void throw_last(const std::filesystem::path& path) {
  throw last_windows_error(path_to_utf8(path));
}

// Hands `handle` to the C runtime; on failure the handle is closed.
int adopt(HANDLE handle, const std::filesystem::path& path) {
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    const int error = errno;
    ::CloseHandle(handle);
    throw OSError::from_errno(error, path_to_utf8(path));
  }
  return descriptor;
}

}  // namespace

File::File(int descriptor, std::filesystem::path path) noexcept
    : descriptor_(descriptor), path_(std::move(path)) {}

File::File(File&& other) noexcept : descriptor_(other.descriptor_), path_(std::move(other.path_)) {
  other.descriptor_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::_close(descriptor_);
    descriptor_ = other.descriptor_;
    path_ = std::move(other.path_);
    other.descriptor_ = -1;
  }
  return *this;
}

File::~File() {
  if (descriptor_ >= 0) ::_close(descriptor_);
}

File File::open_for_reading(const std::filesystem::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last(path);
  return File(adopt(handle, path), path);
}

File File::open_regular_for_reading(const std::filesystem::path& path) {
  File file = open_for_reading(path);
  const HANDLE handle = handle_of(file.descriptor_);
  // A pipe or a device (NUL, CON, COM1) has another type; a folder cannot be
  // opened without backup semantics, and a volume has no file attributes.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    throw OSError("Not a regular file: '" + path_to_utf8(path) + "'");
  }
  return file;
}

std::optional<File> File::create_new_private(const std::filesystem::path& path) {
  // The file takes the access rules of its folder: the per-user folder is
  // private already, and the application folder's rules are the installer's.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
    // A folder of that name refuses access instead of saying it exists.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      return std::nullopt;
    throw windows_error(error, path_to_utf8(path));
  }
  return File(adopt(handle, path), path);
}

File File::open_for_append(const std::filesystem::path& path) {
  // Append access without write access: the system puts every write at the
  // current end, also when another process appends.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last(path);
  return File(adopt(handle, path), path);
}

std::uint64_t File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(descriptor_), &size)) throw_last(path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::read_some(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
  if (!::ReadFile(handle_of(descriptor_), buffer, want, &got, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw_last(path_);
  }
  return got;
}

void File::write_all(std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(data.size() < kMaxTransfer ? data.size() : kMaxTransfer);
    if (!::WriteFile(handle_of(descriptor_), data.data(), want, &written, nullptr))
      throw_last(path_);
    if (written == 0) throw windows_error(ERROR_WRITE_FAULT, path_to_utf8(path_));
    data.remove_prefix(written);
  }
}

void File::sync() {
  if (!::FlushFileBuffers(handle_of(descriptor_))) throw_last(path_);
}

// The cache manager bounds a writer's dirty pages and writes them behind by
// itself; Windows has no call for a byte range, and only sync() forces data.
void File::start_writeback(std::uint64_t, std::uint64_t) noexcept {}

void File::finish_writeback(std::uint64_t, std::uint64_t) noexcept {}

void link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return;
  const DWORD error = ::GetLastError();
  // Only a file system without links (FAT) or at its link limit gets a copy;
  // anything else, a name already taken included, is the caller's failure.
  if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_TOO_MANY_LINKS && error != ERROR_NOT_SAME_DEVICE) {
    throw windows_error(error, path_to_utf8(from) + "' -> '" + path_to_utf8(to));
  }
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS)) {
    const OSError failure = last_windows_error(path_to_utf8(from) + "' -> '" + path_to_utf8(to));
    ::DeleteFileW(to.c_str());
    throw failure;
  }
  const HANDLE copy = ::CreateFileW(to.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool flushed = copy != INVALID_HANDLE_VALUE && ::FlushFileBuffers(copy);
  const DWORD flush_error = ::GetLastError();
  if (copy != INVALID_HANDLE_VALUE) ::CloseHandle(copy);
  if (!flushed) {
    ::DeleteFileW(to.c_str());
    throw windows_error(flush_error, path_to_utf8(to));
  }
}

void sync_file(const std::filesystem::path& path) {
  // Only a handle with write access may flush.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last(path);
  const bool flushed = ::FlushFileBuffers(handle);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (!flushed) throw windows_error(error, path_to_utf8(path));
}

// Asking for delete access while sharing everything fails exactly when a
// holder shares no deletion. The handle is closed again at once: an open
// handle on the file would itself make a rename over it fail.
void check_replaceable(const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last(path);
  ::CloseHandle(handle);
}

// Renames here are written through (MOVEFILE_WRITE_THROUGH) and NTFS journals
// its folders: there is nothing left to force.
void sync_folder(const std::filesystem::path&) {}

void File::close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::_close(descriptor) != 0) throw OSError::from_errno(errno, path_to_utf8(path_));
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the rename is on disk when the call returns, as the
  // folder flush after rename() makes it on POSIX.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw last_windows_error(path_to_utf8(from) + "' -> '" + path_to_utf8(to));
  }
}

bool remove_file(const std::filesystem::path& path) noexcept {
  return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace orlamo::platform
