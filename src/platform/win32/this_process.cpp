/*
 * Tells the process about itself and its surroundings: its ID, its program's location, its
 * environment and calendar times. The program's path is found in two steps, first as the system
 * reports it, then with links resolved through an opened handle. The system calls that return text
 * write into buffers that are enlarged when the text does not fit.
 */
#include "platform/this_process.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/utf8_path.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

std::wstring module_file_name() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) throw last_windows_error("GetModuleFileNameW");
    // A cut-off name returns the buffer's full size, so only a smaller result is complete; the
    // buffer grows from 260 to 520 and so on.
    if (size < buffer.size()) {
      buffer.resize(size);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The path with links and junctions resolved, in its ordinary drive or UNC
// form; empty when the system cannot tell.
std::wstring final_path(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED);
  // When the buffer is too small, the result is the needed size with the closing NUL; on success
  // the NUL is not counted.
  if (size >= buffer.size()) {
    buffer.resize(size);
    size = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(handle);
  if (size == 0 || size >= buffer.size()) return {};
  buffer.resize(size);
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  // Tested first because a UNC result also starts with the shorter prefix: \\?\UNC\server\share
  // becomes \\server\share.
  if (buffer.starts_with(kUnc)) return L"\\\\" + buffer.substr(kUnc.size());
  if (buffer.starts_with(kLocal)) return buffer.substr(kLocal.size());
  return buffer;
}

}  // namespace

long current_process_id() noexcept { return static_cast<long>(::GetCurrentProcessId()); }

std::filesystem::path current_executable_path() {
  const std::wstring module = module_file_name();
  // Resolving is optional: if it yields nothing, the reported path is used.
  const std::wstring resolved = final_path(module);
  return std::filesystem::path(resolved.empty() ? module : resolved);
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0) {
      // A variable set to an empty value also gives 0; the last error, cleared before the call,
      // tells it from a missing one.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (size < value.size()) {
      value.resize(size);
      return to_utf8(value);
    }
    // The loop asks again because the value may have grown since the size was reported.
    value.resize(size);
  }
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void ignore_broken_pipe_signal() noexcept {}

std::tm local_time(std::time_t when) noexcept {
  std::tm out{};
  ::localtime_s(&out, &when);
  return out;
}

std::tm utc_time(std::time_t when) noexcept {
  std::tm out{};
  ::gmtime_s(&out, &when);
  return out;
}

}  // namespace orlamo::platform
