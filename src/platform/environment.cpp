/*
 * Reads and edits an ordered list of name and value entries; same_name decides in each method
 * which entries match.
 */
#include "platform/environment.h"

#include <algorithm>
#include <iterator>

namespace orlamo::platform {

// The first match wins. A variable set to an empty text is returned as such, distinct from
// nullopt.
std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [key, value] : entries_) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

void Environment::set(std::string_view name, std::string_view value) {
  const auto first = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return same_name(entry.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // Only the value changes; the entry keeps its place and the spelling of its existing name.
  first->second = value;
  // A duplicate further on would otherwise reach the child beside the new value.
  entries_.erase(std::remove_if(std::next(first), entries_.end(),
                                [&](const Entry& entry) { return same_name(entry.first, name); }),
                 entries_.end());
}

void Environment::remove(std::string_view name) {
  // Erases every match, since a remaining duplicate would become visible through get.
  std::erase_if(entries_, [&](const Entry& entry) { return same_name(entry.first, name); });
}

}  // namespace orlamo::platform
