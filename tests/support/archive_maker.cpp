/*
 * Builds archive fixtures through host tools and damages files in place. Zip entries travel in a
 * JSON manifest that lies beside the archive while the tool runs, whereas a 7z archive is packed
 * straight from a folder.
 */
#include "support/archive_maker.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/host_tools.h"
#include "support/temp_dir.h"

namespace orlamo::test {

void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntrySpec>& entries,
              bool stored) {
  nlohmann::json manifest = nlohmann::json::array();
  for (const ZipEntrySpec& entry : entries) {
    manifest.push_back({{"name", entry.name}, {"data", entry.data}, {"symlink", entry.symlink}});
  }
  std::filesystem::path manifest_path = archive;
  manifest_path += ".manifest.json";
  // dump() throws on text that is not valid UTF-8, so entry names and data must be UTF-8.
  write_file(manifest_path, manifest.dump());
  run_host_tool("make_zip", {manifest_path, archive, stored ? "stored" : "deflated"});
  std::filesystem::remove(manifest_path);
}

void make_7z(const std::filesystem::path& archive, const std::filesystem::path& source_dir) {
  // The tool runs inside source_dir, so a relative archive path would land there; hence
  // absolute().
  run_host_tool("7zz", {"a", "-t7z", "-mx=0", "-bd", "-bso0", std::filesystem::absolute(archive), "."},
                source_dir);
}

void flip_byte_at(const std::filesystem::path& file, std::string_view needle) {
  std::string content = read_file(file);
  const std::size_t at = content.find(needle);
  if (at == std::string::npos) throw std::runtime_error("needle not found in " + file.string());
  // Inverting all bits (0x50 becomes 0xAF) guarantees a different byte at unchanged file size.
  content[at] = static_cast<char>(~content[at]);
  write_file(file, content);
}

}  // namespace orlamo::test
