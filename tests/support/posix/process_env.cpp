/*
 * Changes the process environment through setenv and unsetenv; an empty string still counts as
 * set.
 */
#include <cstdlib>

#include "support/scoped_env.h"

namespace orlamo::test {

void set_process_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace orlamo::test
