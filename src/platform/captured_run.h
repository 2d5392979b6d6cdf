// Running a console program to completion with its output captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orlamo::platform {

struct CapturedRunResult {
  bool timed_out = false;  // the limit passed and the program was killed
  bool stopped = false;    // `keep_going` said no and the program was killed
  int exit_code = 0;       // minus the signal number when a signal ended it
  std::string output;      // standard output and error as one byte stream
};

// Starts `program` directly (no shell, no search) with `arguments` as its
// argument vector (arguments[0] included), in `working_dir`, with this
// process's environment and standard input; no other descriptor is inherited.
// Output is read while the program runs. When `limit` passes, the program is
// killed and waited for. While it runs, `keep_going` (when given) is asked at
// least every 50 ms; false kills the program the same way. Whatever the
// program starts is stopped with it, also after a normal end: on POSIX its
// process group (members that leave the group escape), on Windows its job
// object (which also ends the tree when this process dies). Throws OSError
// when it cannot be started, and whatever `keep_going` throws (the tree killed).
CapturedRunResult run_captured(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& working_dir,
                               std::chrono::milliseconds limit,
                               const std::function<bool()>& keep_going = {});

}  // namespace orlamo::platform
