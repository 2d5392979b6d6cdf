/*
 * Keeps one process-wide argument list in a function-local static, which the setter replaces and
 * the getter returns by reference.
 */
#include "config/process_args.h"

namespace orlamo {
namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> argv;
  return argv;
}
}  // namespace

void set_process_argv(std::vector<std::string> argv) { storage() = std::move(argv); }

const std::vector<std::string>& process_argv() { return storage(); }

}  // namespace orlamo
