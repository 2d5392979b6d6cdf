// Shared pieces of the fuzz targets: start-up settings without a prepared
// environment, input splitting, and checks that end the run as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace orlamo::fuzz {

// Reads the start-up settings (the state key among them) once, from whatever
// environment the fuzzer runs in. Every target needs them, so a failure ends
// the process with its reason instead of being reported as a finding later.
inline void init_settings_or_die() {
  try {
    init_startup_settings();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz: start-up settings failed: %s\n", e.what());
    std::exit(1);
  }
}

// Aborts with `what` when `condition` is false; libFuzzer then saves the input
// as a crash artifact.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz: property violated: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between `separator` bytes (one more than separators).
inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace orlamo::fuzz
