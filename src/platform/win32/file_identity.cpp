#include "platform/file_identity.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/utf8_path.h"
#include "platform/win32/file_system_name.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

// 100-nanosecond steps since 1601 to nanoseconds since 1970.
std::int64_t unix_nanoseconds(LARGE_INTEGER file_time) {
  constexpr std::int64_t kEpochDifference = 116444736000000000;
  // 116444736010000000 is 10000000 steps past the difference and gives 1000000000 ns, one second
  // into 1970; earlier times come out negative.
  return (file_time.QuadPart - kEpochDifference) * 100;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() { ::CloseHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return handle_; }

 private:
  HANDLE handle_;
};

// The name of the file system that holds the open file; empty when the
// system does not say.
std::wstring file_system_name(HANDLE handle) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                       MAX_PATH + 1)) {
    return {};
  }
  return name;
}

}  // namespace

bool file_system_tracks_every_write(std::wstring_view name) noexcept {
  return name == L"NTFS" || name == L"ReFS";
}

FileIdentity file_identity(const std::filesystem::path& path) {
  const HANDLE opened = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) throw last_windows_error(path_to_utf8(path));
  const Handle handle(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(handle.get(), &info) ||
      !::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &times, sizeof times)) {
    throw last_windows_error(path_to_utf8(path));
  }
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.file_id_low =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // ReFS gives 128-bit file IDs; the 64-bit index above is then not unique.
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle.get(), FileIdInfo, &id, sizeof id)) {
    identity.volume = id.VolumeSerialNumber;
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.FileId.Identifier);
    std::memcpy(halves, id.FileId.Identifier, sizeof halves);
    identity.file_id_low = halves[0];
    identity.file_id_high = halves[1];
  }
  identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified_ns = unix_nanoseconds(times.LastWriteTime);
  identity.changed_ns = unix_nanoseconds(times.ChangeTime);
  identity.tracks_every_write = file_system_tracks_every_write(file_system_name(handle.get()));
  return identity;
}

}  // namespace orlamo::platform
