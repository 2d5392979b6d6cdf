#include "support/archive_maker.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/temp_dir.h"

namespace orlamo::test {

namespace {

constexpr const char* kZipScript = R"PY(
import json, stat, sys, zipfile
manifest = json.load(open(sys.argv[1], encoding="utf-8"))
method = zipfile.ZIP_STORED if sys.argv[3] == "stored" else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[2], "w", method) as archive:
    for entry in manifest:
        info = zipfile.ZipInfo(entry["name"])
        info.compress_type = method
        if entry["symlink"]:
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
        archive.writestr(info, entry["data"].encode("utf-8"))
)PY";

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void run_shell_or_throw(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0)
    throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
}

void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntrySpec>& entries,
              bool stored) {
  nlohmann::json manifest = nlohmann::json::array();
  for (const ZipEntrySpec& entry : entries) {
    manifest.push_back({{"name", entry.name}, {"data", entry.data}, {"symlink", entry.symlink}});
  }
  const std::filesystem::path manifest_path = archive.string() + ".manifest.json";
  const std::filesystem::path script_path = archive.string() + ".make.py";
  write_file(manifest_path, manifest.dump());
  write_file(script_path, kZipScript);
  run_shell_or_throw(shell_quote(ORLAMO_TEST_PYTHON) + " " + shell_quote(script_path.string()) +
                     " " + shell_quote(manifest_path.string()) + " " + shell_quote(archive.string()) +
                     (stored ? " stored" : " deflated"));
  std::filesystem::remove(manifest_path);
  std::filesystem::remove(script_path);
}

void make_7z(const std::filesystem::path& archive, const std::filesystem::path& source_dir) {
  run_shell_or_throw("cd " + shell_quote(source_dir.string()) + " && 7zz a -t7z -mx=0 -bd -bso0 " +
                     shell_quote(std::filesystem::absolute(archive).string()) + " . >/dev/null");
}

void flip_byte_at(const std::filesystem::path& file, std::string_view needle) {
  std::string content = read_file(file);
  const std::size_t at = content.find(needle);
  if (at == std::string::npos) throw std::runtime_error("needle not found in " + file.string());
  content[at] = static_cast<char>(~content[at]);
  write_file(file, content);
}

}  // namespace orlamo::test
