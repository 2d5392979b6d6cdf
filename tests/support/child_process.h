// Programs that tests run to their end, and the ones they leave behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace orlamo::test {

// Runs `argv[0]` (a full path) with `argv` and exactly `environment`,
// standard input from the null device, standard output and error into the
// two files, in `working_dir` (empty: this process's), and waits for it. Returns its exit status (minus the signal
// number when a signal ended it). Throws std::runtime_error when it cannot be
// started.
int run_to_end(const std::vector<std::string>& argv, const platform::Environment& environment,
               const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
               const std::filesystem::path& working_dir = {});

// Starts `argv[0]` (a full path) with `argv` and exactly `environment`, in a
// process group of its own with default signal handling (POSIX), standard
// input from the null device, standard output into `stdout_file` (empty: a
// pipe whose read end is already closed), standard error into `stderr_file`,
// in `working_dir` (empty: this process's). Returns its process id. Throws
// std::runtime_error when it cannot be started.
long start_child(const std::vector<std::string>& argv, const platform::Environment& environment,
                 const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
                 const std::filesystem::path& working_dir = {});

// Waits for a child of start_child() and returns its exit status (minus the
// signal number when a signal ended it).
int wait_child(long pid);

// Kills what is left of the process group of a start_child() child and waits
// for it, and on POSIX also the groups of its own that adopted descendants
// lead (a killed launcher's 7-Zip program); on Windows the child itself.
void end_child_group(long pid) noexcept;

// Lets this process wait for descendants that outlive their parent (the
// application that the launcher starts): a subreaper on Linux; on Windows
// any process can be waited for by its id.
void adopt_orphaned_descendants();

// Waits up to `timeout` for process `pid` (a descendant) to end, then ends it.
void reap_process(long pid, std::chrono::milliseconds timeout) noexcept;

// True once process `pid` no longer runs (gone, or on POSIX a zombie),
// waiting up to `timeout` for that.
bool ended_within(long pid, std::chrono::milliseconds timeout) noexcept;

// Asks process `pid` to end (SIGTERM; on Windows it is terminated).
void end_process(long pid) noexcept;

}  // namespace orlamo::test
