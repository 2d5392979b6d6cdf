// Process creation with CreateProcessW: the command line from the C runtime's
// quoting rules with no separate application name, the first window asked to
// start hidden, no console window, no inherited handles, and a Unicode
// environment block.
#include "platform/process.h"

#include <windows.h>

#include <cstdint>
#include <system_error>

#include "platform/command_line.h"
#include "platform/utf8_path.h"
#include "platform/win32/wide_text.h"

namespace orlamo::platform {

namespace {

[[noreturn]] void fail(DWORD error, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(
      "cannot start process", path,
      std::error_code(static_cast<int>(error), std::system_category()));
}

// "name=value" entries, each ending in NUL, and one more NUL at the end.
std::wstring environment_block(const Environment& environment) {
  std::wstring block;
  for (const auto& [name, value] : environment.entries()) {
    block += to_wide(name);
    block += L'=';
    block += to_wide(value);
    block += L'\0';
  }
  // An empty block still needs its two closing NULs.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

int exit_code_of(HANDLE process) noexcept {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& working_dir,
                                        const Environment& environment) {
  if (arguments.empty()) {
    throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(),
                            "empty argument vector");
  }
  // A bad working folder would fail as if the program were missing; name the
  // folder instead.
  const std::filesystem::path folder = working_dir.empty() ? std::filesystem::current_path()
                                                           : std::filesystem::absolute(working_dir);
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) fail(::GetLastError(), working_dir);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail(ERROR_DIRECTORY, working_dir);

  // The first element is the program itself: a full path, so that nothing is
  // searched for (relative names are read from the launcher's current folder).
  std::vector<std::string> line = arguments;
  line.front() = path_to_utf8(std::filesystem::absolute(path_from_utf8(arguments.front())));
  std::wstring command_line = to_wide(join_windows_command_line(line));
  std::wstring block = environment_block(environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags |= STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), folder.c_str(),
                        &startup, &info)) {
    fail(::GetLastError(), path_from_utf8(arguments.front()));
  }
  ::CloseHandle(info.hThread);
  return std::unique_ptr<Process>(new Process(static_cast<long>(info.dwProcessId), info.hProcess));
}

// Closing the handle leaves the child running: the application outlives the launcher.
Process::~Process() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool Process::poll() noexcept {
  if (exit_code_) return true;
  if (::WaitForSingleObject(static_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0) return false;
  exit_code_ = exit_code_of(static_cast<HANDLE>(handle_));
  return true;
}

bool Process::wait_for_exit(std::chrono::milliseconds limit) noexcept {
  if (poll()) return true;
  const auto count = limit.count() < 0 ? 0 : limit.count();
  // INFINITE is 0xFFFFFFFF: longer waits stop just short of it.
  const DWORD wait_ms = count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count);
  ::WaitForSingleObject(static_cast<HANDLE>(handle_), wait_ms);
  return poll();
}

int Process::wait() noexcept {
  if (!exit_code_) {
    if (::WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE) == WAIT_OBJECT_0) {
      exit_code_ = exit_code_of(static_cast<HANDLE>(handle_));
    } else {
      exit_code_ = -1;
    }
  }
  return *exit_code_;
}

std::optional<long> Process::wait_for_input_idle(std::chrono::milliseconds limit) noexcept {
  const auto count = limit.count() < 0 ? 0 : limit.count();
  const DWORD wait_ms = count >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(count);
  const DWORD result = ::WaitForInputIdle(static_cast<HANDLE>(handle_), wait_ms);
  return static_cast<long>(static_cast<std::int32_t>(result));
}

}  // namespace orlamo::platform
