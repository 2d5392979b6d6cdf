#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orlamo::test {

TempDir::TempDir() {
  // Canonical, so that paths built here compare equal to those the code under
  // test resolves (the launcher's own folder, for one).
  const auto base = std::filesystem::canonical(std::filesystem::temp_directory_path());
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("orlamo-test-" + std::to_string(random() % 100000000u));
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Restore write access that a test may have taken away, then remove. A
  // failed step ends the walk: the iterator does not move past it (on Windows
  // a folder with a file still held open fails so).
  std::error_code walk_error;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, walk_error);
       !walk_error && it != std::filesystem::recursive_directory_iterator();
       it.increment(walk_error)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace orlamo::test
