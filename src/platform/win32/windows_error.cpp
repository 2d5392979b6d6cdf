/*
 * Turns Windows error codes into OSError values that carry a readable message, an errno equivalent
 * and the original code. The message comes from the system's own tables and is converted to UTF-8.
 * Callers with a code in hand pass it directly; the others let the calling thread's last error be
 * read for them.
 */
#include "platform/win32/windows_error.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide_text.h"

namespace orlamo::platform {

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so the argument is really the address of the pointer, and
  // LocalFree must release it. Inserts such as %1 stay as they are because no arguments are
  // supplied.
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (size > 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, size));
  if (buffer != nullptr) ::LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied", so that a detail can follow it.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text;
}

int errno_for_windows_error(unsigned long code) noexcept {
  // Winsock codes stand for themselves.
  if (code >= 10000 && code < 12000) return static_cast<int>(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file that another handle keeps open looks like a denied one here; only the original code
    // tells them apart.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ENOEXEC;
    default:
      return EINVAL;
  }
}

OSError windows_error(unsigned long code, std::string_view detail, std::source_location where) {
  // On an English system, code 5 with detail a.txt gives "[WinError 5] Access is denied: 'a.txt'"
  // and EACCES.
  std::string text = "[WinError " + std::to_string(code) + "] " + windows_error_text(code);
  if (!detail.empty()) {
    text += ": '";
    text += detail;
    text += "'";
  }
  return OSError(std::move(text), errno_for_windows_error(code), static_cast<int>(code), where);
}

OSError last_windows_error(std::string_view detail, std::source_location where) {
  // Call this directly after the failure, since another system call in between may replace the
  // last error.
  return windows_error(::GetLastError(), detail, where);
}

}  // namespace orlamo::platform
