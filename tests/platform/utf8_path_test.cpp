/*
 * Sends UTF-8 names through native paths and the file system and back, by creating files, listing
 * them and opening them again. Each file contains its own name, so reading it shows that the right
 * one was opened.
 */
#include "platform/utf8_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

TEST(Utf8PathTest, NonAsciiNamesSurviveTheFileSystemBothWays) {
  test::TempDir dir;
  const std::vector<std::string> names = {"plain.txt", "Прило жение.exe", "é ü ß.json", "日本.bin",
                                          "emoji \xF0\x9F\x98\x80.txt"};
  for (const std::string& name : names) {
    const fs::path path = dir.path() / path_from_utf8(name);
    test::write_file(path, name);
    EXPECT_EQ(path_to_utf8(path.filename()), name);
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    listed.push_back(path_to_utf8(entry.path().filename()));
  }
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  for (const std::string& name : names) {
    // Here folder and name are converted as one string.
    EXPECT_EQ(test::read_file(path_from_utf8(path_to_utf8(dir.path()) + "/" + name)), name);
  }
}

}  // namespace
}  // namespace orlamo::platform
