#include "support/settings_env.h"

#include <cstring>
#include <vector>

#include "config/settings.h"

extern char** environ;

namespace orlamo::test {

SettingsEnv::SettingsEnv() : env_(std::in_place) {
  std::vector<std::string> names{"COLUMNS"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TRESKAPP_", 9) != 0) continue;
    if (const char* equals = std::strchr(*entry, '=')) names.emplace_back(*entry, equals - *entry);
  }
  for (const std::string& name : names) env_->set(name, std::nullopt);
  init_startup_settings();
}

SettingsEnv::~SettingsEnv() {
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
