/*
 * Saves a variable's value on the first set() of its name only, so after several changes the
 * destructor still restores the original.
 */
#include "support/scoped_env.h"

#include "platform/this_process.h"

namespace orlamo::test {

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) set_process_env(name, value);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  if (!saved_.contains(name)) saved_[name] = platform::get_env(name);
  set_process_env(name, value);
}

}  // namespace orlamo::test
