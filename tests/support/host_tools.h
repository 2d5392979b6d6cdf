// Programs of the test machine that make fixtures (certificates, keys and
// signatures, zip and 7z archives), so that the code under test never grades
// its own writing. On POSIX they run as children; on Windows the host-side
// broker runs them (a wine process cannot wait for a Linux program).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orlamo::test {

// One argument: a text, or a path that the broker turns into a host path.
struct HostArg {
  HostArg(std::string value) : text(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  HostArg(const char* value) : text(value) {}              // NOLINT(google-explicit-constructor)
  HostArg(const std::filesystem::path& path);              // NOLINT(google-explicit-constructor)
  std::string text;
  bool is_path = false;
};

// Runs `tool` ("openssl", "zip", "7zz" or "make_zip", tests/support/make_zip.py)
// with `args` in `cwd` (empty: the current folder), standard input empty, and
// returns its standard output and error. Throws std::runtime_error when it
// cannot be run or does not end with status 0.
std::string run_host_tool(const std::string& tool, const std::vector<HostArg>& args,
                          const std::filesystem::path& cwd = {});

}  // namespace orlamo::test
