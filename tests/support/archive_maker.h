// Real zip and 7z archives built at test time by outside tools (Python's
// zipfile, the 7zz program; see host_tools.h), so the reader under test never
// grades its own writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlamo::test {

struct ZipEntrySpec {
  std::string name;  // stored exactly as given ("../x.exe", "C:\\tools\\x.exe", "dir/")
  std::string data;
  bool symlink = false;  // stored as a Unix symbolic link whose target is `data`
};

// Writes the entries in order; `stored` skips compression.
void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntrySpec>& entries,
              bool stored = false);

// Packs every file below `source_dir` (relative names) into a stored 7z archive.
void make_7z(const std::filesystem::path& archive, const std::filesystem::path& source_dir);

// Flips the bits of the first byte of the first occurrence of `needle`.
void flip_byte_at(const std::filesystem::path& file, std::string_view needle);

}  // namespace orlamo::test
