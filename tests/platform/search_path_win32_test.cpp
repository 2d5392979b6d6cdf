/*
 * Builds a PATH from good and misleading entries and checks which program file a bare name leads
 * to. Results are compared as files, not as text, so letter case in the found path does not
 * matter.
 */
#include <gtest/gtest.h>

#include "platform/search_path.h"
#include "platform/utf8_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

TEST(SearchPathWin32Test, OnlyProgramsInFullPathEntriesAreFound) {
  test::TempDir dir;
  for (const char* folder : {"batch", "named", "real", "quoted;dir", "Инструменты"}) {
    fs::create_directory(dir.path() / path_from_utf8(folder));
  }
  test::write_file(dir / "batch" / "7z.bat", "@echo off\n");
  fs::create_directory(dir / "named" / "7z.exe");  // a folder, not a program
  test::write_file(dir / "real" / "7z.exe", "MZ");
  test::write_file(dir.path() / path_from_utf8("Инструменты") / "7za.exe", "MZ");
  test::write_file(dir / "quoted;dir" / "7zr.exe", "MZ");
  const std::string root = path_to_utf8(dir.path());
  test::ScopedEnv env;
  // A relative entry would be searched from the current folder.
  fs::current_path(dir.path());
  // The batch file and the folder named 7z.exe come before the real program, so the search has to
  // pass over both. The quoted entry contains a semicolon that must not split it.
  env.set("PATH", "real;;" + root + "\\batch;" + root + "\\named;" + root + "\\real;" + root +
                      "\\Инструменты;\"" + root + "\\quoted;dir\"");
  struct Case {
    const char* name;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"7z", dir / "real" / "7z.exe"},
      {"7Z.EXE", dir / "real" / "7Z.EXE"},
      {"7za", dir.path() / path_from_utf8("Инструменты") / "7za.exe"},
      {"7zr", dir / "quoted;dir" / "7zr.exe"},
      {"missing", std::nullopt},
      {"real\\7z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_on_search_path(c.name);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
    if (found) {
      EXPECT_TRUE(fs::equivalent(*found, *c.expected)) << c.name << " -> " << *found;
    }
  }
  env.set("PATH", std::nullopt);
  EXPECT_EQ(find_on_search_path("7z"), std::nullopt);
  // Windows does not delete a process's current folder, so leave it before the temporary folder
  // goes.
  fs::current_path(fs::temp_directory_path());
}

}  // namespace
}  // namespace orlamo::platform
