// The process's own argument list, recorded once by the process entry.
#pragma once

#include <string>
#include <vector>

namespace orlamo {

// Sets the list; its first element is the full path of the launcher's executable.
void set_process_argv(std::vector<std::string> argv);

// The list as set (empty before the process entry ran).
const std::vector<std::string>& process_argv();

}  // namespace orlamo
