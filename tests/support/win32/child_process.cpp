/*
 * Starts child processes with redirected standard handles, then waits for them or ends them by
 * process id. start_child() stores the process handle in a map guarded by a mutex; wait_child()
 * and end_child_group() take it out, so a child can be claimed by one of them, once. The remaining
 * functions that take an id open a handle of their own and leave the map as it is.
 */
#include "support/child_process.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/command_line.h"
#include "support/win32/wide_text.h"

namespace orlamo::test {
namespace {

// The handle closes with the object.
struct Handle {
  // Both empty values occur: CreateFileW fails with INVALID_HANDLE_VALUE, OpenProcess with null.
  HANDLE value = nullptr;
  ~Handle() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

// The handle must be inheritable for the child to use it as a standard stream. Writing empties an
// existing file; reading needs one that exists.
HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Process handles of the children that start_child() started, by id, until
// they are waited for.
std::mutex& children_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold children_mutex() while using the map.
std::map<long, HANDLE>& children() {
  static std::map<long, HANDLE> handles;
  return handles;
}

// Lookup and removal share one lock, so a second caller with the same id gets null. The caller
// must close the handle.
HANDLE take_child(long pid) {
  const std::lock_guard lock(children_mutex());
  const auto found = children().find(pid);
  if (found == children().end()) return nullptr;
  const HANDLE handle = found->second;
  children().erase(found);
  return handle;
}

}  // namespace

long start_child(const std::vector<std::string>& argv, const platform::Environment& environment,
                 const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
                 const std::filesystem::path& working_dir) {
  Handle in{inheritable_file(L"NUL", false)};
  Handle out;
  // Without an output file, stdout is a pipe whose read end closes at the end of this block,
  // before the child starts, so the child's writes to it fail.
  if (stdout_file.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle read_end;
    if (!CreatePipe(&read_end.value, &out.value, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
  } else {
    out.value = inheritable_file(stdout_file, true);
  }
  Handle err{inheritable_file(stderr_file, true)};
  if (out.value == INVALID_HANDLE_VALUE || err.value == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot create the output files of " + argv[0]);
  }
  // Builds the form CreateProcessW reads: each entry ends with a null and one more null ends the
  // block, as in A=1, null, B=2, null, null.
  std::wstring block;
  for (const auto& [name, value] : environment.entries()) {
    block += to_wide(name + "=" + value);
    block += L'\0';
  }
  block += L'\0';
  std::wstring command_line = to_wide(platform::join_windows_command_line(argv));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.value;
  startup.hStdOutput = out.value;
  startup.hStdError = err.value;
  PROCESS_INFORMATION info{};
  // CreateProcessW may modify the command line, hence the writable buffer. TRUE lets the child
  // inherit the standard handles, and the Unicode flag is needed because the block is UTF-16.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
    throw std::runtime_error("cannot start " + argv[0] + ": Windows error " + std::to_string(GetLastError()));
  }
  // The process handle stays open in the map, which also keeps Windows from reusing the id before
  // the child is claimed.
  CloseHandle(info.hThread);
  const std::lock_guard lock(children_mutex());
  children()[static_cast<long>(info.dwProcessId)] = info.hProcess;
  return static_cast<long>(info.dwProcessId);
}

// Waits without limit; -1 means the id is unknown or was already claimed.
int wait_child(long pid) {
  Handle process{take_child(pid)};
  if (process.value == nullptr) return -1;
  WaitForSingleObject(process.value, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.value, &code);
  return static_cast<int>(code);
}

void end_child_group(long pid) noexcept {
  Handle process{take_child(pid)};
  if (process.value == nullptr) return;
  TerminateProcess(process.value, 1);
  // TerminateProcess returns before the process is gone, so wait for its end, at most 5 s.
  WaitForSingleObject(process.value, 5000);
}

void adopt_orphaned_descendants() {}

// Gives the process `timeout` to end by itself before terminating it.
void reap_process(long pid, std::chrono::milliseconds timeout) noexcept {
  Handle process{OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))};
  if (process.value == nullptr) return;
  if (WaitForSingleObject(process.value, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.value, 1);
    WaitForSingleObject(process.value, 5000);
  }
}

bool ended_within(long pid, std::chrono::milliseconds timeout) noexcept {
  // When opening fails for another reason, such as denied access, the process may still run and
  // the answer is false.
  Handle process{OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))};
  // No such process any more.
  if (process.value == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.value, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

void end_process(long pid) noexcept {
  Handle process{OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))};
  if (process.value != nullptr) TerminateProcess(process.value, 1);
}

}  // namespace orlamo::test
