// A clean start-up environment for settings tests: every TRESKAPP_ variable and
// COLUMNS are unset while the object lives, the start-up settings are re-read
// on demand, and both the environment and the settings are restored afterwards.
#pragma once

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace orlamo::test {

class SettingsEnv {
 public:
  SettingsEnv();
  ~SettingsEnv();
  SettingsEnv(const SettingsEnv&) = delete;
  SettingsEnv& operator=(const SettingsEnv&) = delete;

  // Sets (or, with nullopt, unsets) a variable; call reload() to read it.
  void set(const std::string& name, const std::optional<std::string>& value);
  // init_startup_settings() on the current environment; throws what it throws.
  void reload();

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace orlamo::test
