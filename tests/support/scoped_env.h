// Environment variables changed for one test and restored afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orlamo::test {

// Sets a variable of this process (UTF-8 text); nullopt unsets it. Children
// started afterwards inherit the change.
void set_process_env(const std::string& name, const std::optional<std::string>& value);

// Every variable set through this object gets its earlier value (or its
// absence) back when the object is destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name` to `value`; nullopt unsets it.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orlamo::test
