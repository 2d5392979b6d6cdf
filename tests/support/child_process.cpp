/*
 * Joins start_child() and wait_child() into one blocking call; a failed start throws before there
 * is anything to wait for.
 */
#include "support/child_process.h"

namespace orlamo::test {

int run_to_end(const std::vector<std::string>& argv, const platform::Environment& environment,
               const std::filesystem::path& stdout_file, const std::filesystem::path& stderr_file,
               const std::filesystem::path& working_dir) {
  return wait_child(start_child(argv, environment, stdout_file, stderr_file, working_dir));
}

}  // namespace orlamo::test
