// Holds on Windows: a named mutex per file (volume serial and file ID), so the
// hold follows the file through renames, and a holder that dies leaves an
// abandoned mutex that the next taker gets. Byte-range locks cannot serve:
// they bind reads and writes of other handles and do not exist for folders.
#include "platform/path_lock.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/utf8_path.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

struct Opened {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  ~Opened() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// The file or folder itself, never a link's target.
void open_path(const std::filesystem::path& path, Opened& out) {
  out.handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (out.handle == INVALID_HANDLE_VALUE) out.error = ::GetLastError();
}

// "volume-indexhigh-indexlow", or empty when the system cannot tell.
std::wstring identity_of(HANDLE handle, bool& plain) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return {};
  plain = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return std::to_wstring(info.dwVolumeSerialNumber) + L"-" + std::to_wstring(info.nFileIndexHigh) +
         L"-" + std::to_wstring(info.nFileIndexLow);
}

bool still_named_by(const std::wstring& identity, const std::filesystem::path& path) {
  Opened again;
  open_path(path, again);
  bool plain = false;
  return again.handle != INVALID_HANDLE_VALUE && identity_of(again.handle, plain) == identity;
}

// A mutex is taken again by its owning thread without waiting; the holds of
// this process are kept here (identity and owning thread) so that a second
// hold in the same thread is refused, as a second open file refuses it on
// POSIX, while another thread still waits on the mutex itself.
struct Held {
  std::wstring identity;
  DWORD thread;
};
std::mutex g_registry_mutex;
std::map<std::intptr_t, Held> g_held;

bool held_here(const std::wstring& identity, bool any_thread) {
  const std::lock_guard lock(g_registry_mutex);
  for (const auto& [handle, held] : g_held) {
    if (held.identity == identity && (any_thread || held.thread == ::GetCurrentThreadId()))
      return true;
  }
  return false;
}

// The mutex that stands for the file, in the namespace that every session
// shares, so that launchers of other sessions respect it too.
HANDLE open_mutex(const std::wstring& identity) {
  const std::wstring name = L"Global\\orlamo.hold." + identity;
  return ::CreateMutexW(nullptr, FALSE, name.c_str());
}

enum class Wait { kNow, kForever };

// The hold on what `path` names, or nullopt with `error` set (ERROR_SUCCESS:
// taken by someone else or gone meanwhile).
std::optional<std::intptr_t> take(const std::filesystem::path& path, Wait wait, DWORD& error) {
  error = ERROR_SUCCESS;
  bool plain = false;
  std::wstring identity;
  {
    // Closed before the wait: an open handle would keep a file that a sweep
    // deletes meanwhile alive under its name.
    Opened opened;
    open_path(path, opened);
    if (opened.handle == INVALID_HANDLE_VALUE) {
      error = opened.error;
      return std::nullopt;
    }
    identity = identity_of(opened.handle, plain);
    if (identity.empty()) {
      error = ::GetLastError();
      return std::nullopt;
    }
  }
  if (!plain) {
    error = ERROR_CANT_ACCESS_FILE;
    return std::nullopt;
  }
  if (held_here(identity, wait == Wait::kNow)) {
    if (wait == Wait::kForever) error = ERROR_POSSIBLE_DEADLOCK;
    return std::nullopt;
  }
  const HANDLE mutex = open_mutex(identity);
  if (mutex == nullptr) {
    error = ::GetLastError();
    return std::nullopt;
  }
  // An abandoned mutex is the hold of a launcher that died: it is ours now.
  const DWORD result = ::WaitForSingleObject(mutex, wait == Wait::kNow ? 0 : INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    if (result == WAIT_FAILED) error = ::GetLastError();
    ::CloseHandle(mutex);
    return std::nullopt;
  }
  const auto handle = reinterpret_cast<std::intptr_t>(mutex);
  {
    const std::lock_guard lock(g_registry_mutex);
    g_held[handle] = Held{identity, ::GetCurrentThreadId()};
  }
  if (!still_named_by(identity, path)) {
    {
      const std::lock_guard lock(g_registry_mutex);
      g_held.erase(handle);
    }
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    return std::nullopt;
  }
  return handle;
}

}  // namespace

std::optional<PathLock> PathLock::acquire(const std::filesystem::path& path) {
  DWORD error = ERROR_SUCCESS;
  const std::optional<std::intptr_t> handle = take(path, Wait::kForever, error);
  if (handle) return PathLock(*handle);
  if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::nullopt;
  }
  throw windows_error(error, path_to_utf8(path));
}

std::optional<PathLock> PathLock::try_acquire(const std::filesystem::path& path) noexcept {
  try {
    DWORD error = ERROR_SUCCESS;
    if (const std::optional<std::intptr_t> handle = take(path, Wait::kNow, error)) {
      return PathLock(*handle);
    }
  } catch (...) {
  }
  return std::nullopt;
}

// The owning thread releases: the launcher takes and drops its holds on its
// one thread.
void PathLock::release() noexcept {
  if (handle_ == -1) return;
  {
    const std::lock_guard lock(g_registry_mutex);
    g_held.erase(handle_);
  }
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  handle_ = -1;
}

}  // namespace orlamo::platform
