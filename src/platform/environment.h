// A process environment as data: an ordered list of name/value pairs that a
// child process receives whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlamo::platform {

class Environment {
 public:
  using Entry = std::pair<std::string, std::string>;

  // An empty environment.
  Environment() = default;

  // A copy of this process's environment at this moment, in its own order.
  static Environment current();

  // The value of `name`, or nullopt when absent. Names compare the platform's
  // way (exactly on POSIX, without regard to case on Windows).
  std::optional<std::string> get(std::string_view name) const;

  // Replaces the value in place when `name` is present, else appends it.
  void set(std::string_view name, std::string_view value);

  // Removes `name` when present; nothing happens otherwise.
  void remove(std::string_view name);

  const std::vector<Entry>& entries() const noexcept { return entries_; }

  // True when two names denote the same variable on this platform.
  static bool same_name(std::string_view a, std::string_view b) noexcept;

 private:
  std::vector<Entry> entries_;
};

}  // namespace orlamo::platform
