// Process entry on POSIX: the arguments are UTF-8 already.
#include <string>
#include <vector>

#include "start/process_entry.h"

int main(int argc, char** argv) {
  return orlamo::run_process(std::vector<std::string>(argv, argv + argc));
}
