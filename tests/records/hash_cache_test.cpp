/*
 * Checks that a hash cache answers with a stored digest only while the file still matches what was
 * recorded for it. The fixture gives each test a small executable with a fixed modification time,
 * and plant() stores a false digest for its present identity. Getting the false digest back means
 * the cache answered; getting the real one means the file was read. later() supplies a clock an
 * hour ahead, so that a file written a moment ago counts as settled.
 */
#include "records/hash_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "records/files.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A digest that no content here has: seeing it back means the cache answered.
const std::string kPlanted(64, 'a');

// Sets the modification time to `seconds` after the epoch (the change time
// moves to now).
void set_times(const fs::path& path, long seconds) {
  const auto when =
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  std::error_code error;
  fs::last_write_time(path, when, error);
  ASSERT_FALSE(error) << error.message();
}

class HashCacheTest : public ::testing::Test {
 protected:
  HashCacheTest() {
    test::write_file(exe_, "build one");
    set_times(exe_, 1'000'000'000);
  }
  void SetUp() override {
    // Asked here and not in the constructor, where GTEST_SKIP cannot be used; a skip in SetUp also
    // keeps the test body from running.
    if (!platform::file_identity(exe_).tracks_every_write) {
      GTEST_SKIP() << "the temporary folder's file system may keep a file's identity through a "
                      "write, so the cache is off there (start/hash_cache_file_systems_posix_test)";
    }
  }
  // Records `sha` for the executable's present identity.
  void plant(const std::string& sha) {
    detail::store_hash_cache_entry(cache_, exe_, platform::file_identity(exe_), sha);
  }
  std::chrono::system_clock::time_point later() const {
    return std::chrono::system_clock::now() + std::chrono::hours(1);
  }

  // Must stay first: the two paths below are built from it, in declaration order, before the
  // constructor body writes the file.
  TempDir dir_;
  fs::path exe_ = dir_ / "Tresk.exe";
  fs::path cache_ = dir_ / kHashCacheFileName;
};

TEST_F(HashCacheTest, UnchangedFileIsAnsweredFromTheCache) {
  plant(kPlanted);
  // Looked up with the real clock although the file is only just written: the settling rule limits
  // what is stored, not what is answered.
  EXPECT_EQ(cached_file_sha256(exe_, cache_), kPlanted);
  // The same file named by a path that is not normalised.
  EXPECT_EQ(cached_file_sha256(dir_ / "." / "Tresk.exe", cache_), kPlanted);
}

TEST_F(HashCacheTest, AnyChangeOrAnUnusableCacheMeansReadingTheFileAgain) {
  struct Case {
    const char* name;
    std::function<void()> change;  // after the planting
  };
  const Case cases[] = {
      {"touched", [&] { set_times(exe_, 1'000'000'001); }},
      {"same size rewritten", [&] { test::write_file(exe_, "build two"); }},
      {"longer",
       [&] {
         // Nine bytes become 18 and the old modification time is put back, so that time alone
         // would not reveal the change.
         test::write_file(exe_, "build one and more");
         set_times(exe_, 1'000'000'000);
       }},
      {"replaced by rename",
       [&] {
         // Content, size and modification time all match the planted entry; what differs is that
         // another file now bears the name.
         test::write_file(dir_ / "new", "build one");
         set_times(dir_ / "new", 1'000'000'000);
         fs::rename(dir_ / "new", exe_);
       }},
      {"entry of another file",
       [&] {
         test::write_file(dir_ / "other", "x");
         // The identity is the executable's own, so the path is the only part of the entry that
         // does not fit.
         detail::store_hash_cache_entry(cache_, dir_ / "other", platform::file_identity(exe_),
                                        kPlanted);
       }},
      {"damaged cache", [&] { test::write_file(cache_, "\x01garbage"); }},
      {"cache is a folder",
       [&] {
         fs::remove(cache_);
         fs::create_directory(cache_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_);
    test::write_file(exe_, "build one");
    set_times(exe_, 1'000'000'000);
    plant(kPlanted);
    c.change();
    EXPECT_EQ(detail::cached_file_sha256(exe_, cache_, later()), file_sha256(exe_));
  }
}

TEST_F(HashCacheTest, OnlyAHashOfASettledFileIsKept) {
  // Just written: a second write within the same clock tick could keep its times.
  EXPECT_EQ(cached_file_sha256(exe_, cache_), file_sha256(exe_));
  // The modification time lies far back, but the change time is the present, so the file does not
  // count as settled.
  EXPECT_FALSE(fs::exists(cache_));

  EXPECT_EQ(detail::cached_file_sha256(exe_, cache_, later()), file_sha256(exe_));
  const JsonObject entry = load_json_file(cache_);
  EXPECT_EQ(entry.at("sha256"), file_sha256(exe_));
  EXPECT_EQ(entry.at("path"), exe_.lexically_normal().string());
  EXPECT_EQ(entry.at("size"), 9);
  EXPECT_EQ(entry.at("modified_ns"), 1'000'000'000'000'000'000);
  // Stored in the encrypted record format, like every record.
  EXPECT_EQ(test::read_file(cache_).find("\"sha256\""), std::string::npos);
  EXPECT_EQ(test::read_file(cache_).find(file_sha256(exe_)), std::string::npos);
}

TEST_F(HashCacheTest, MissingFileFailsLikeTheHash) {
  fs::remove(exe_);
  EXPECT_THROW(cached_file_sha256(exe_, cache_), OSError);
}

}  // namespace
}  // namespace orlamo
