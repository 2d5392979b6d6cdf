/*
 * Gives a test startup settings that do not depend on the caller's COLUMNS and TRESKAPP_
 * variables: they are unset through env_ before the settings are initialized. set() changes only
 * the environment; reload() has to follow for the settings to be initialized again.
 */
#include "support/settings_env.h"

#include <vector>

#include "config/settings.h"
#include "platform/environment.h"
#include "text/text.h"

namespace orlamo::test {

SettingsEnv::SettingsEnv() : env_(std::in_place) {
  std::vector<std::string> names{"COLUMNS"};
  const platform::Environment own = platform::Environment::current();
  for (const auto& [name, value] : own.entries()) {
    if (to_upper_ascii(name).starts_with("TRESKAPP_")) names.push_back(name);
  }
  for (const std::string& name : names) env_->set(name, std::nullopt);
  init_startup_settings();
}

SettingsEnv::~SettingsEnv() {
  // Comes first, so that the settings are initialized from the restored variables.
  env_.reset();
  try {
    init_startup_settings();
  } catch (...) {
    // The surrounding environment was malformed already; nothing to restore.
  }
}

void SettingsEnv::set(const std::string& name, const std::optional<std::string>& value) {
  env_->set(name, value);
}

void SettingsEnv::reload() { init_startup_settings(); }

}  // namespace orlamo::test
