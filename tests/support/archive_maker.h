// Real zip and 7z archives built at test time by outside tools (Python's
// zipfile, the 7zz program), so the reader under test never grades its own
// writing.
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

// `text` in single quotes for /bin/sh.
std::string shell_quote(std::string_view text);

// Runs a /bin/sh command line and throws when it does not end with status 0.
void run_shell_or_throw(const std::string& command);

}  // namespace orlamo::test
