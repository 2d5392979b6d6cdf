// A console program run with its standard output and error in one pipe. Only
// the pipe's write end and a copy of standard input are inherited, through an
// explicit handle list, so no other handle of the launcher reaches the child.
// The program runs in a job object of its own, which every process it starts
// joins, so that stopping it stops the whole tree.
#include "platform/captured_run.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/saturating_time.h"
#include "platform/utf8_path.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_error.h"

namespace orlamo::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kPipeBuffer = 64 * 1024;

// Closes a handle when the scope ends.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const noexcept { return handle_; }
  HANDLE* out() noexcept { return &handle_; }
  void reset() noexcept {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

// The attribute list that names the handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) throw last_windows_error();
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const OSError error = last_windows_error();
      ::DeleteProcThreadAttributeList(list_);
      throw error;
    }
  }
  ~InheritedHandles() { ::DeleteProcThreadAttributeList(list_); }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// An inheritable copy of this process's standard input, or null when it has none.
HANDLE inheritable_standard_input() noexcept {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Appends what the pipe holds now; false once the write ends are all closed.
bool read_available(HANDLE reader, std::string& output) {
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return false;
      throw last_windows_error();
    }
    if (available == 0) return true;
    char buffer[65536];
    DWORD got = 0;
    const DWORD want = std::min<DWORD>(available, sizeof buffer);
    if (!::ReadFile(reader, buffer, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return false;
      throw last_windows_error();
    }
    output.append(buffer, got);
  }
}

DWORD milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::clamp<std::int64_t>(left.count(), 0, 20));
}

// Reads the output until the child ends, the deadline passes or `keep_going`
// says no. True when it ended. A pipe has no readiness wait that a process
// handle can join, so the pipe is drained between short waits on the process.
bool collect_until_end(HANDLE process, HANDLE reader, Clock::time_point deadline,
                       const std::function<bool()>& keep_going, std::string& output,
                       bool& stopped) {
  bool stream_open = true;
  for (;;) {
    if (keep_going && !keep_going()) {
      stopped = true;
      return false;
    }
    if (stream_open) stream_open = read_available(reader, output);
    const DWORD step = milliseconds_until(deadline);
    if (::WaitForSingleObject(process, step) == WAIT_OBJECT_0) {
      // A grandchild may hold the pipe open: take what is there and stop.
      if (stream_open) read_available(reader, output);
      return true;
    }
    if (step == 0) return false;
  }
}

int exit_code_of(HANDLE process) noexcept {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

// The job of one run. It is set to kill what it holds when its last handle
// closes, so the tree also ends when this process dies.
class Job {
 public:
  Job() : handle_(::CreateJobObjectW(nullptr, nullptr)) {
    if (handle_.get() == nullptr) throw last_windows_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(handle_.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      throw last_windows_error();
    }
  }

  // Puts a process that has not run yet into the job. False where the system
  // refuses (a launcher inside a job that allows no job within it): then
  // only the process itself can be stopped.
  bool take(HANDLE process) noexcept {
    holds_ = ::AssignProcessToJobObject(handle_.get(), process) != 0;
    return holds_;
  }

  // Kills the tree, waits for `process` and then, a few seconds at most, for
  // the rest of the job to be gone (a process stuck in the kernel is not
  // waited out).
  void end(HANDLE process) noexcept {
    constexpr ULONGLONG kWaitBoundMs = 5000;
    if (!holds_ || !::TerminateJobObject(handle_.get(), 1)) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    if (!holds_) return;
    const ULONGLONG until = ::GetTickCount64() + kWaitBoundMs;
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
      if (!::QueryInformationJobObject(handle_.get(), JobObjectBasicAccountingInformation, &info,
                                       sizeof info, nullptr) ||
          info.ActiveProcesses == 0 || ::GetTickCount64() >= until) {
        return;
      }
      ::Sleep(5);
    }
  }

 private:
  Handle handle_;
  bool holds_ = false;
};

}  // namespace

CapturedRunResult run_captured(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& working_dir,
                               std::chrono::milliseconds limit,
                               const std::function<bool()>& keep_going) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle reader;
  Handle writer;
  if (!::CreatePipe(reader.out(), writer.out(), &inheritable, kPipeBuffer)) {
    throw last_windows_error();
  }
  // The read end stays here.
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(inheritable_standard_input());

  std::vector<HANDLE> inherited{writer.get()};
  if (input.get() != nullptr) inherited.push_back(input.get());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = writer.get();
  Job job;
  PROCESS_INFORMATION info{};
  {
    InheritedHandles handles(inherited);
    startup.lpAttributeList = handles.get();
    std::wstring command_line = to_wide(join_windows_command_line(arguments));
    // No console window: a windowed launcher would otherwise flash one up
    // for the console program. Its output goes to the pipe all the same.
    // Suspended until it is in the job, so that nothing it starts escapes.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, working_dir.empty() ? nullptr : working_dir.c_str(),
                          &startup.StartupInfo, &info)) {
      throw last_windows_error(path_to_utf8(program));
    }
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  job.take(process.get());
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const OSError error = last_windows_error(path_to_utf8(program));
    job.end(process.get());
    throw error;
  }
  thread.reset();
  writer.reset();
  input.reset();

  CapturedRunResult result;
  bool ended = false;
  bool stopped = false;
  try {
    ended = collect_until_end(process.get(), reader.get(), saturating_add(Clock::now(), limit),
                              keep_going, result.output, stopped);
  } catch (...) {
    job.end(process.get());
    throw;
  }
  // Also after a normal end: what the program left running is stopped with it.
  job.end(process.get());
  result.stopped = !ended && stopped;
  result.timed_out = !ended && !stopped;
  result.exit_code = exit_code_of(process.get());
  return result;
}

}  // namespace orlamo::platform
