/*
 * Tests the way from a release archive to the chosen program file: cleaning entry names, unpacking
 * a zip, limiting the written bytes and picking the target among the unpacked files. The lower
 * steps are called directly first, then extract_release_archive runs them together inside a fresh
 * folder. Archives are built in temporary folders, so a test can list what was left behind.
 * Failures are checked by exception type and, in most of these cases, by message, and failure_of
 * also checks that the unpack folder is gone.
 */
#include "update/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/utf8_path.h"
#include "support/std_regex.h"
#include "support/archive_maker.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::CapturingLogger;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using test::MatchesStdRegex;
using ::testing::StartsWith;

// 2^40 bytes, far above what these tests write, so the limit plays no part unless a test sets its
// own.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

// Every file and folder below `root`, as relative paths with "/" and a
// trailing "/" for folders.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The generic form uses "/" on every platform, so the expected lists need no variants.
    std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) name += "/";
    out.push_back(name);
  }
  // Directory iteration has no fixed order; sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CleanZipEntryNameTest, KeepsEveryNameInsideTheFolder) {
  // Parent steps are dropped, not resolved, so "a/b/../../x.exe" keeps a and b. Drive letters and
  // the server and share of a network path go too, and "\\\\server" alone leaves nothing. Each
  // forbidden character becomes one "_": the three after "this" give "___". Dots and spaces at the
  // end of a part are cut.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Tresk.exe", {"Tresk.exe"}},
      {"../x.exe", {"x.exe"}},
      {"\\x.exe", {"x.exe"}},
      {"/abs/x.exe", {"abs", "x.exe"}},
      {"C:\\tools\\x.exe", {"tools", "x.exe"}},
      {"C:x.exe", {"x.exe"}},
      {"a/b/../../x.exe", {"a", "b", "x.exe"}},
      {"\\\\server\\share\\dir\\x.exe", {"dir", "x.exe"}},
      {"\\\\?\\UNC\\server\\share\\x.exe", {"x.exe"}},
      {"\\\\server", {}},
      {"a//./b\\c", {"a", "b", "c"}},
      {"what?<is>|this*:\"x\".exe", {"what__is__this___x_.exe"}},
      {"name. . /dots...", {"name", "dots"}},
      {".. /...", {}},
      {"dir/", {"dir"}},
      {"", {}},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_THAT(detail::clean_zip_entry_name(raw), ElementsAreArray(expected)) << raw;
  }
}

TEST(SevenZipTimeLimitTest, TenTimesTheTimeoutWithThirtySecondsAtLeast) {
  EXPECT_EQ(detail::seven_zip_time_limit_sec(3), 30);
  EXPECT_EQ(detail::seven_zip_time_limit_sec(12), 120);
  EXPECT_EQ(detail::seven_zip_time_limit_sec(20), 200);
  // Ten times the largest value does not fit in 64 bits, so the result stays at the maximum.
  EXPECT_EQ(detail::seven_zip_time_limit_sec(std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

class ZipExtractTest : public ::testing::Test {
 protected:
  fs::path archive() const { return dir_ / "release.zip"; }
  fs::path dest() const { return dir_ / "out"; }
  void SetUp() override { fs::create_directory(dest()); }

  TempDir dir_;
};

TEST_F(ZipExtractTest, HostileNamesAndLinksStayRegularFilesInsideTheFolder) {
  // "../x.exe" and the last "x.exe" clean to the same path, and the later entry replaces the
  // earlier one. The stored data of a link entry is its target's path.
  test::make_zip(archive(), {
                                {"../x.exe", "up"},
                                {"\\back.exe", "back"},
                                {"C:\\tools\\t.exe", "drive"},
                                {"a/b/../../y.exe", "climb"},
                                {"empty-dir/", ""},
                                {"link.exe", "/etc/passwd", /*symlink=*/true},
                                {"bad:name?.txt", "chars"},
                                {"x.exe", "second x wins"},
                            });

  extract_zip_archive(archive(), dest(), kNoLimit);

  EXPECT_THAT(tree_of(dest()),
              ElementsAre("a/", "a/b/", "a/b/y.exe", "back.exe", "bad_name_.txt", "empty-dir/",
                          "link.exe", "tools/", "tools/t.exe", "x.exe"));
  // Nothing climbed out: the folder around "out" holds only what the test put there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(read_file(dest() / "x.exe"), "second x wins");
  EXPECT_FALSE(fs::is_symlink(dest() / "link.exe"));
  // The link's target ends up as plain file content, so opening the file cannot lead to
  // /etc/passwd.
  EXPECT_EQ(read_file(dest() / "link.exe"), "/etc/passwd");
}

TEST_F(ZipExtractTest, LargeEntryIsWrittenWhole) {
  // The extra 17 bytes keep the size from being a multiple of a usual buffer size, so a short last
  // block is covered. The pattern repeats every 23 bytes, which makes a swapped or repeated block
  // visible.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  test::make_zip(archive(), {{"Tresk.exe", big}});

  extract_zip_archive(archive(), dest(), kNoLimit);

  EXPECT_EQ(read_file(dest() / "Tresk.exe"), big);
}

TEST_F(ZipExtractTest, FileEntryWithNothingLeftOfItsNameIsRejected) {
  // The second name loses its drive and "..", and ". ." is cut to nothing. As this is a file and
  // not a folder, it cannot simply be skipped.
  test::make_zip(archive(), {{"ok.exe", "x"}, {"C:\\..\\. .", "x"}});
  try {
    extract_zip_archive(archive(), dest(), kNoLimit);
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_EQ(error.message(), "Empty filename.");
  }
}

TEST_F(ZipExtractTest, DamagedDataAndForeignFilesAreBadZipFiles) {
  // Storing without compression keeps the text readable in the archive, so flip_byte_at can find
  // it. The zip structure stays intact and the damage shows in the data's checksum.
  test::make_zip(archive(), {{"Tresk.exe", "PAYLOAD-PAYLOAD-PAYLOAD"}}, /*stored=*/true);
  test::flip_byte_at(archive(), "LOAD-PAY");
  EXPECT_THROW(extract_zip_archive(archive(), dest(), kNoLimit), BadZipFile);

  write_file(dir_ / "plain.txt", "this is no zip archive, just some text");
  EXPECT_THROW(extract_zip_archive(dir_ / "plain.txt", dest(), kNoLimit), BadZipFile);

  try {
    extract_zip_archive(dir_ / "missing.zip", dest(), kNoLimit);
    FAIL() << "no error";
  } catch (const OSError& error) {
    // A file that is not there is reported as a system error with its errno, not as a bad archive.
    EXPECT_EQ(error.errno_value(), ENOENT);
  }
}

class ExtractReleaseTest : public ::testing::Test {
 protected:
  // app_dir is the test's own folder, so the unpack folder appears next to the archive and tree_of
  // can see it.
  ExtractedRelease extract(const fs::path& archive, const std::string& type,
                           const std::string& target_filename = "Tresk.exe",
                           std::int64_t max_bytes = kNoLimit) {
    return extract_release_archive(ExtractParams{
        .archive_path = archive,
        .artifact_type = type,
        .target_filename = target_filename,
        .app_dir = dir_.path(),
        .timeout_sec = 3,
        .seven_zip_path = {},
        .max_bytes = max_bytes,
        .logger = log_,
    });
  }
  // The error text of a failed extraction, after checking that the unpack
  // folder is gone.
  template <class Kind>
  std::string failure_of(const fs::path& archive, const std::string& type,
                         const std::string& target_filename = "Tresk.exe",
                         std::int64_t max_bytes = kNoLimit) {
    std::string message;
    // An exception of another type than Kind is not caught here and fails the test.
    try {
      extract(archive, type, target_filename, max_bytes);
      ADD_FAILURE() << "no error";
    } catch (const Kind& error) {
      message = error.message();
    }
    // Expects the archive alone, so it has to lie directly in dir_ and earlier unpack folders must
    // have been removed.
    EXPECT_THAT(tree_of(dir_.path()), ElementsAre(archive.filename().string()));
    return message;
  }

  TempDir dir_;
  CapturingLogger log_;
};

TEST_F(ExtractReleaseTest, ZipReleaseGivesTheTargetInsideAFreshUnpackFolder) {
  const fs::path archive = dir_ / "release.zip";
  // Both entries have the wanted name; the content tells which was chosen, and the shorter path
  // should win.
  test::make_zip(archive, {{"Tresk.exe", "top"}, {"sub/Tresk.exe", "deep"}});

  const ExtractedRelease result = extract(archive, "zip");

  EXPECT_EQ(result.unpack_dir.parent_path(), dir_.path());
  // The folder's name is the target's stem, ".unpack." and eight varying characters, so it is
  // matched by pattern.
  EXPECT_THAT(result.unpack_dir.filename().string(), MatchesStdRegex("Tresk\\.unpack\\.[a-z0-9_]{8}"));
  EXPECT_EQ(result.target_path, result.unpack_dir / "Tresk.exe");
  EXPECT_EQ(read_file(result.target_path), "top");
  EXPECT_THAT(log_.messages(),
              ElementsAre("Extracting release archive type=zip archive=" + archive.string() +
                              " unpack_dir=" + result.unpack_dir.string(),
                          "Archive extraction resolved target=" + result.target_path.string()));
}

TEST_F(ExtractReleaseTest, EveryFailureRemovesTheUnpackFolder) {
  const fs::path archive = dir_ / "release.zip";
  // Two .exe files are needed here: a single one would be accepted in place of the missing
  // Tresk.exe.
  test::make_zip(archive, {{"a.exe", "1"}, {"b.exe", "2"}, {"dir/", ""}, {"dir/x", "3"}});
  EXPECT_EQ(failure_of<RuntimeError>(archive, "zip"),
            "Target file not found in archive: Tresk.exe");
  EXPECT_EQ(failure_of<RuntimeError>(archive, "rar"), "Unsupported artifact type: 'rar'");

  test::make_zip(archive, {{"Tresk.exe", "PAYLOAD-PAYLOAD-PAYLOAD"}}, /*stored=*/true);
  test::flip_byte_at(archive, "LOAD-PAY");
  EXPECT_THAT(failure_of<BadZipFile>(archive, "zip"), HasSubstr("CRC"));
}

// The limit counts what is written, over all entries; compressed data that
// expands past it stops the extraction.
TEST_F(ExtractReleaseTest, WrittenBytesAreLimited) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::int64_t limit;
    bool fits;
  };
  // Exactly 1048576 bytes fit and one more does not. Two entries of 600000 fit one by one but make
  // 1200000 together. The 8 MiB of equal letters compress to far less than the limit, so checking
  // the archive's size would not stop them.
  const Case cases[] = {
      {{1 << 20}, 1 << 20, true},
      {{(1 << 20) + 1}, 1 << 20, false},
      {{600000, 600000}, 1 << 20, false},
      {{8 << 20}, 1 << 20, false},
  };
  const fs::path archive = dir_ / "release.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size() * 1000 + c.sizes[0]);
    std::vector<test::ZipEntrySpec> entries;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // The first entry carries the target name, so the case that fits can also resolve its
      // target.
      entries.push_back(
          {i == 0 ? "Tresk.exe" : "data" + std::to_string(i), std::string(c.sizes[i], 'z')});
    }
    test::make_zip(archive, entries);
    if (c.fits) {
      const ExtractedRelease result = extract(archive, "zip", "Tresk.exe", c.limit);
      EXPECT_EQ(fs::file_size(result.target_path), c.sizes[0]);
      // The next case calls failure_of, which would find this folder in its listing.
      fs::remove_all(result.unpack_dir);
    } else {
      EXPECT_EQ(failure_of<RuntimeError>(archive, "zip", "Tresk.exe", c.limit),
                "Extracted files exceed configured limit: " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST_F(ExtractReleaseTest, UnpackFolderThatCannotBeCreatedIsAnOSError) {
  const fs::path archive = dir_ / "release.zip";
  test::make_zip(archive, {{"Tresk.exe", "x"}});
  EXPECT_THROW(extract_release_archive(ExtractParams{.archive_path = archive,
                                                     .artifact_type = "zip",
                                                     .target_filename = "Tresk.exe",
                                                     .app_dir = dir_ / "no" / "such",
                                                     .timeout_sec = 3,
                                                     .seven_zip_path = {},
                                                     .max_bytes = kNoLimit,
                                                     .logger = log_}),
               OSError);
}

class PickTargetTest : public ::testing::Test {
 protected:
  void files(std::initializer_list<const char*> names) {
    // The names are UTF-8 and some are Cyrillic; a path made straight from the bytes would be read
    // in the local code page on Windows.
    for (const char* name : names) write_file(dir_.path() / platform::path_from_utf8(name), name);
  }
  std::optional<std::string> pick(std::string_view target_filename) {
    const auto chosen = pick_extracted_target(dir_.path(), target_filename);
    if (!chosen) return std::nullopt;
    // The path goes back to UTF-8 bytes, so the expected names can be written as plain literals.
    const std::u8string text = chosen->lexically_relative(dir_.path()).generic_u8string();
    return std::string(text.begin(), text.end());
  }

  TempDir dir_;
};

TEST_F(PickTargetTest, ShortestPathOfTheWantedNameWins) {
  // "a/b/TRESK.EXE" has 13 characters against 26, so it wins although it lies deeper. The .bak
  // file does not match.
  files({"long-folder-name/Tresk.exe", "a/b/TRESK.EXE", "z/tresk.exe.bak"});
  EXPECT_EQ(pick("Tresk.exe"), "a/b/TRESK.EXE");
  files({"tResk.Exe"});
  EXPECT_EQ(pick("Tresk.exe"), "tResk.Exe");
  // Spaces around the wanted name and its folders are dropped, with either slash, before the
  // comparison.
  EXPECT_EQ(pick("  C:\\Games\\bin/TRESK.exe  "), "tResk.Exe");
}

TEST_F(PickTargetTest, NonAsciiNamesCompareWithoutCase) {
  files({"sub/ТРЕСК.exe", "other.exe"});
  EXPECT_EQ(pick("треск.EXE"), "sub/ТРЕСК.exe");
}

TEST_F(PickTargetTest, SingleExeStandsInOnlyForAnExeName) {
  files({"docs/readme.txt", "bin/Game.EXE"});
  EXPECT_EQ(pick("Tresk.exe"), "bin/Game.EXE");
  // The same single .exe is refused when the wanted name has another extension.
  EXPECT_EQ(pick("Tresk.bin"), std::nullopt);
  EXPECT_EQ(pick("  "), std::nullopt);
  // Nothing is left after the last separator, so there is no name to look for.
  EXPECT_EQ(pick("dir\\"), std::nullopt);
  // With a second .exe the choice would be a guess, so no file is returned.
  files({"Other.exe"});
  EXPECT_EQ(pick("Tresk.exe"), std::nullopt);
}

TEST_F(PickTargetTest, LinksAreNeverChosen) {
  fs::create_directory(dir_ / "real");
  std::error_code no_links;
  // This link has the exact name and the shortest path, so it would win if links counted.
  fs::create_symlink("/bin/sh", dir_ / "Tresk.exe", no_links);
  // Creating links can need special rights, so the test is skipped where it is refused.
  if (no_links) GTEST_SKIP() << "symbolic links cannot be made here: " << no_links.message();
  // Following this link would offer "loop/deep/Tresk.exe", which is as long as the real path.
  fs::create_directory_symlink(dir_ / "real", dir_ / "loop");
  files({"real/deep/Tresk.exe"});
  EXPECT_EQ(pick("Tresk.exe"), "real/deep/Tresk.exe");
}

}  // namespace
}  // namespace orlamo
