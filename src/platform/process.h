// Child processes started from an argument vector (never through a shell).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace orlamo::platform {

// A started child. Destroying the object neither stops nor waits for the child:
// the application keeps running after the launcher has gone.
class Process {
 public:
  // Starts `arguments[0]` (a path, not searched for; relative to this process's
  // folder) with `arguments` as its argument vector, in `working_dir` (empty:
  // this process's folder), with exactly `environment`. The child
  // inherits no descriptors or handles beyond standard input, output and error,
  // which are not redirected. When the program cannot be started (missing, a
  // folder, not executable, not a program, bad working folder) throws
  // std::filesystem::filesystem_error with the errno code and the path at fault;
  // other failures throw std::system_error.
  static std::unique_ptr<Process> start(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& working_dir,
                                        const Environment& environment);

  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The child's process id.
  long pid() const noexcept { return pid_; }

  // True once the child has ended; never blocks. Collects the exit code.
  bool poll() noexcept;

  // The exit code once poll() or wait() saw the end, else nullopt. A child
  // ended by a signal gives minus the signal number; on Windows the 32-bit
  // exit code read as signed (a crash status is negative).
  std::optional<int> exit_code() const noexcept { return exit_code_; }

  // Waits until the child has ended or `limit` has passed, whichever comes
  // first, and returns poll()'s answer then. Never fails: without a way to
  // watch the child it simply waits out the limit.
  bool wait_for_exit(std::chrono::milliseconds limit) noexcept;

  // Blocks until the child ends and returns its exit code (cleanup and tests).
  int wait() noexcept;

  // Waits up to `limit` until the child waits for user input with none
  // pending (WaitForInputIdle) and gives the call's result as a signed 32-bit
  // value: 0 idle, 258 the limit passed, -1 the call failed (for example a
  // child without a window system connection). nullopt where processes have
  // no such state to wait for (POSIX). Never fails otherwise.
  std::optional<long> wait_for_input_idle(std::chrono::milliseconds limit) noexcept;

 private:
  explicit Process(long pid) : pid_(pid) {}
  Process(long pid, void* handle) : pid_(pid), handle_(handle) {}

  long pid_;
  void* handle_ = nullptr;  // the Windows process handle, closed with the object
  std::optional<int> exit_code_;
};

}  // namespace orlamo::platform
