/*
 * Checks the use of an external 7-Zip in two parts: how find_7z_executable picks a program, and
 * how an extraction runs it, limits it and reports its failures. FindSevenZipTest controls the
 * settings and PATH so that results do not depend on the machine. RunSevenZipTest runs the real
 * program for real archives and small shell scripts where a program must lie, hang, fail or talk
 * too much. A run first asks for a listing ("l") and then extracts ("x"), so the scripts have to
 * answer both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/errors.h"
#include "support/archive_maker.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/settings_env.h"
#include "support/temp_dir.h"
#include "update/archive.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::CapturingLogger;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2^40 bytes, far more than a test writes, so the size check stays out of the way.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;
// The first lines of a stand-in 7-Zip: an empty listing for "l".
constexpr const char* kEmptyListing = "[ \"$1\" = l ] && exit 0\n";

// The "#!" line must come first and the execute bit must be set, or the file could not be started
// as a program.
void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms(0755));
}

// Runs the scope in another current folder.
class ScopedCurrentDir {
 public:
  // old_ is read before the folder changes. The current folder belongs to the whole process, so
  // other threads would see the change too.
  explicit ScopedCurrentDir(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCurrentDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class FindSevenZipTest : public ::testing::Test {
 protected:
  // No TRESKAPP_7Z_PATH, and only the test's own folder on PATH, so the
  // machine's 7-Zip stays out.
  void SetUp() override {
    settings_.reload();
    env_.set("PATH", (dir_ / "bin").string());
  }

  TempDir dir_;
  test::SettingsEnv settings_;
  test::ScopedEnv env_;
};

TEST_F(FindSevenZipTest, QuotedConfiguredPathWithBlanksIsFoundBare) {
  write_script(dir_ / "my 7z" / "7zz", "exit 0");
  // The value has outer blanks, then quotes, then a blank inside the path: the first two are
  // stripped and the inner blank is kept.
  const std::string configured = "  \"" + (dir_ / "my 7z" / "7zz").string() + "\"  ";
  EXPECT_EQ(find_7z_executable(dir_ / "app", configured), (dir_ / "my 7z" / "7zz").string());
}

// Adds candidates from the back of the order. A configured path that does not exist falls through
// to tools/7z.exe; once 7zr.exe lies in the application folder it wins over that; two bare quotes
// count as no path. The files are empty and not executable, so here being present is enough.
TEST_F(FindSevenZipTest, CandidatesAreTriedInOrder) {
  const fs::path app = dir_ / "app";
  write_file(app / "tools" / "7z.exe", "");
  EXPECT_EQ(find_7z_executable(app, (dir_ / "missing").string()),
            (app / "tools" / "7z.exe").string());
  write_file(app / "7zr.exe", "");
  EXPECT_EQ(find_7z_executable(app, "\"\""), (app / "7zr.exe").string());
  EXPECT_EQ(find_7z_executable(dir_ / "elsewhere", ""), std::nullopt);
}

// The setting wins over 7zr.exe in the application folder, but an explicitly passed path wins over
// the setting.
TEST_F(FindSevenZipTest, BuiltInDefaultComesAfterTheConfiguredPath) {
  const fs::path app = dir_ / "app";
  write_file(app / "7zr.exe", "");
  write_file(dir_ / "default 7z", "");
  settings_.set("TRESKAPP_7Z_PATH", (dir_ / "default 7z").string());
  settings_.reload();
  EXPECT_EQ(find_7z_executable(app, ""), (dir_ / "default 7z").string());
  EXPECT_EQ(find_7z_executable(app, (app / "7zr.exe").string()), (app / "7zr.exe").string());
}

TEST_F(FindSevenZipTest, SearchPathSkipsTheCurrentFolderAndNonExecutables) {
  write_script(dir_ / "cwd" / "7z", "exit 0");
  write_file(dir_ / "bin" / "7z", "not executable");
  write_script(dir_ / "bin" / "7za", "exit 0");
  const ScopedCurrentDir in_cwd(dir_ / "cwd");
  // An empty entry and "." both mean the current folder, and "cwd" is relative, so the 7z script
  // in the current folder must not be taken. bin/7z lacks the execute bit, which leaves 7za.
  env_.set("PATH", ":.:cwd:" + (dir_ / "bin").string());
  EXPECT_EQ(find_7z_executable(dir_ / "app", ""), (dir_ / "bin" / "7za").string());
}

class RunSevenZipTest : public ::testing::Test {
 protected:
  ExtractedRelease extract(const std::string& seven_zip, const fs::path& archive,
                           std::int64_t max_bytes = kNoLimit) {
    return extract_release_archive(ExtractParams{
        .archive_path = archive,
        .artifact_type = "7z",
        .target_filename = "Tresk.exe",
        .app_dir = app_dir_,
        .timeout_sec = 3,
        .seven_zip_path = seven_zip,
        .max_bytes = max_bytes,
        .logger = log_,
    });
  }
  // Runs a failing extraction and returns its error after checking that only
  // the archive is left in the application folder.
  template <class Kind>
  Kind failure_of(const std::string& seven_zip, const fs::path& archive,
                  std::int64_t max_bytes = kNoLimit) {
    // An exception of another type passes through and fails the test with its own message; the
    // throw at the end is reached only if nothing was thrown.
    try {
      extract(seven_zip, archive, max_bytes);
    } catch (const Kind& error) {
      // One entry is the archive, so an unpack folder left behind would make it two.
      EXPECT_EQ(std::distance(fs::directory_iterator(app_dir_), fs::directory_iterator()), 1);
      return error;
    }
    throw std::logic_error("no error of the expected kind");
  }

  TempDir dir_;
  // The blank in the name would break a command line that was split at blanks. dir_ has to be
  // declared first, as members are initialized in that order.
  fs::path app_dir_ = dir_ / "app folder";
  CapturingLogger log_;
};

TEST_F(RunSevenZipTest, RealArchiveIsUnpackedBySevenZip) {
  write_file(dir_ / "src" / "bin" / "Tresk.exe", "payload");
  const fs::path archive = app_dir_ / "release 1.7z";
  test::make_7z(archive, dir_ / "src");

  const ExtractedRelease result = extract("/usr/bin/7zz", archive);

  EXPECT_EQ(result.target_path, result.unpack_dir / "bin" / "Tresk.exe");
  EXPECT_EQ(read_file(result.target_path), "payload");
}

TEST_F(RunSevenZipTest, ListedSizesOverTheLimitStopBeforeExtraction) {
  write_file(dir_ / "src" / "Tresk.exe", std::string(300000, 'a'));
  write_file(dir_ / "src" / "data.bin", std::string(300000, 'b'));
  const fs::path archive = app_dir_ / "release.7z";
  test::make_7z(archive, dir_ / "src");

  // Two files of 300000 bytes add up to 600000, over the limit of 500000. The second run, with
  // exactly 600000, passes: the limit itself is still allowed.
  const RuntimeError error = failure_of<RuntimeError>("/usr/bin/7zz", archive, 500000);
  EXPECT_EQ(error.message(), "Extracted files exceed configured limit: 500000 bytes");
  EXPECT_EQ(read_file(extract("/usr/bin/7zz", archive, 600000).target_path),
            std::string(300000, 'a'));
}

// A listing may understate what the program writes; the folder is watched
// while it runs and the program is stopped once it holds too much.
TEST_F(RunSevenZipTest, ProgramWritingPastTheLimitIsStopped) {
  // Lists 10 bytes but writes 3000000 against a limit of 1000000. The third argument is "-o" plus
  // the folder, and ${3#-o} strips the "-o". exec turns the shell into sleep, so stopping the
  // process stops the sleep as well.
  write_script(dir_ / "liar7z",
               "if [ \"$1\" = l ]; then printf -- '----------\\nPath = Tresk.exe\\nSize = 10\\n'; "
               "exit 0; fi\n"
               "out=${3#-o}\nhead -c 3000000 /dev/zero > \"$out/Tresk.exe\"\nexec sleep 20");
  write_file(app_dir_ / "r.7z", "");
  const auto started = std::chrono::steady_clock::now();

  const RuntimeError error =
      failure_of<RuntimeError>((dir_ / "liar7z").string(), app_dir_ / "r.7z", 1000000);

  EXPECT_EQ(error.message(), "Extracted files exceed configured limit: 1000000 bytes");
  // Less than the 20 seconds of sleep, so the program did not simply end by itself; the message
  // above tells the size limit from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

// Of the program only "x" is relied on: a listing that fails in any way is
// passed over, and the extraction goes on under the folder watch.
TEST_F(RunSevenZipTest, AListingThatFailsDoesNotFailTheExtraction) {
  struct Case {
    const char* name;
    const char* listing;  // what the stand-in does for "l"
  };
  const Case cases[] = {
      {"refused", "echo 'Command Line Error: Unsupported command: l'; exit 7"},
      {"hangs", "exec sleep 30"},
      {"no entries", "echo 'Listing archive'; exit 0"},
      {"size no number", "printf -- '----------\\nPath = Tresk.exe\\nSize = many\\n'; exit 0"},
  };
  write_file(dir_ / "src" / "Tresk.exe", "payload");
  const fs::path archive = app_dir_ / "release.7z";
  test::make_7z(archive, dir_ / "src");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, so that a file unpacked earlier cannot make a later case pass.
    const fs::path unpack = dir_ / ("unpack " + std::string(c.name));
    fs::create_directory(unpack);
    // Answers "l" as the case says and hands the other calls, with their arguments unchanged, to
    // the real 7-Zip.
    write_script(dir_ / "no-list-7z", std::string("if [ \"$1\" = l ]; then ") + c.listing +
                                          "; fi\nexec " + ORLAMO_TEST_SEVEN_ZIP + " \"$@\"");
    CapturingLogger log;

    // The limit of 2 seconds also has to end the hanging listing, which would sleep for 30, and
    // still leave the extraction its chance.
    run_7z_extraction((dir_ / "no-list-7z").string(), archive, unpack, app_dir_,
                      std::chrono::seconds(2), kNoLimit, log);

    EXPECT_EQ(read_file(unpack / "Tresk.exe"), "payload");
    const test::CapturedEntry* noted = log.find("7z listing not used (");
    ASSERT_NE(noted, nullptr);
    EXPECT_EQ(noted->level, LogLevel::kDebug);
  }
}

TEST_F(RunSevenZipTest, CorruptArchiveGivesTheExitCodeAndOutput) {
  write_file(dir_ / "src" / "Tresk.exe", "PAYLOAD-PAYLOAD-PAYLOAD");
  const fs::path archive = app_dir_ / "release.7z";
  test::make_7z(archive, dir_ / "src");
  // Needs the text to stand uncompressed in the archive. The changed byte is file data, so the
  // archive can still be opened and the error appears as a failed checksum.
  test::flip_byte_at(archive, "LOAD-PAY");

  const RuntimeError error = failure_of<RuntimeError>("/usr/bin/7zz", archive);
  EXPECT_THAT(error.message(), StartsWith("7z extraction failed rc=2: "));
  EXPECT_THAT(error.message(), HasSubstr("CRC Failed"));
}

TEST_F(RunSevenZipTest, OutputIsReadWhileItRunsAndOnlyItsTailIsKept) {
  // 300 KB of output would stall a program whose pipe nobody reads.
  write_script(
      dir_ / "fake7z",
      std::string(kEmptyListing) +
          "head -c 300000 /dev/zero | tr '\\0' x\necho\npwd\necho \"args:$*\"\necho '   '\n"
          "exit 3");
  write_file(app_dir_ / "r.7z", "");

  const RuntimeError error =
      failure_of<RuntimeError>((dir_ / "fake7z").string(), app_dir_ / "r.7z");
  const std::string prefix = "7z extraction failed rc=3: ";
  ASSERT_THAT(error.message(), StartsWith(prefix));
  const std::string tail = error.message().substr(prefix.size());
  // The message keeps the last 1000 characters: some of the x's, then the folder from pwd and the
  // arguments. The final line of blanks is trimmed, which is why the tail can end with the archive
  // path, the last argument.
  EXPECT_EQ(tail.size(), 1000u);
  const std::string app_dir = app_dir_.string();
  const std::string archive = (app_dir_ / "r.7z").string();
  // pwd shows that the program runs with the application folder as its current folder.
  EXPECT_THAT(tail, HasSubstr("\n" + app_dir + "\n"));
  EXPECT_THAT(tail, EndsWith(" " + archive));
  EXPECT_THAT(tail, HasSubstr("args:x -y -o" + app_dir + "/Tresk.unpack."));
}

TEST_F(RunSevenZipTest, MissingOrUnstartableProgramIsReported) {
  write_file(app_dir_ / "r.7z", "");
  {
    // These objects live in their own block, so the environment is restored before the second half
    // starts.
    test::SettingsEnv no_default;
    no_default.reload();
    test::ScopedEnv env;
    env.set("PATH", (dir_ / "empty").string());
    const RuntimeError error = failure_of<RuntimeError>("", app_dir_ / "r.7z");
    EXPECT_EQ(error.message(),
              "7z extractor not found; set TRESKAPP_7Z_PATH or place 7zr.exe near start.exe");
  }
  // The file exists and is accepted as the program, but it has no execute bit, so starting it
  // fails with EACCES.
  write_file(dir_ / "not-a-program", "just text");
  const OSError error = failure_of<OSError>((dir_ / "not-a-program").string(), app_dir_ / "r.7z");
  EXPECT_EQ(error.errno_value(), EACCES);
}

TEST_F(RunSevenZipTest, HangingProgramIsKilledAtItsLimit) {
  // The listing returns at once, so the limit is met by the extraction alone.
  write_script(dir_ / "hang7z", std::string(kEmptyListing) + "exec sleep 30");
  write_file(app_dir_ / "r.7z", "");
  const fs::path unpack = app_dir_ / "unpack";
  const auto started = std::chrono::steady_clock::now();
  try {
    run_7z_extraction((dir_ / "hang7z").string(), app_dir_ / "r.7z", unpack, app_dir_,
                      std::chrono::seconds(1), kNoLimit, log_);
    FAIL() << "no error";
  } catch (const TimeoutExpired& error) {
    // The command is shown as a quoted list, which pins the argument order: x, -y, -o with the
    // folder, then the archive.
    EXPECT_EQ(error.message(), "Command '['" + (dir_ / "hang7z").string() + "', 'x', '-y', '-o" +
                                   unpack.string() + "', '" + (app_dir_ / "r.7z").string() +
                                   "']' timed out after 1 seconds");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orlamo
