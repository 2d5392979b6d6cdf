#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"

namespace orlamo::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileIoWin32Test, WritesReadsAndAppendsUnderANonAsciiName) {
  test::TempDir dir;
  const fs::path path = dir.path() / path_from_utf8("Состояние файла.json");
  std::optional<File> created = File::create_new_private(path);
  // An assertion that stops the test, because the optional is dereferenced right after it.
  ASSERT_TRUE(created.has_value());
  created->write_all("first");
  created->sync();
  EXPECT_EQ(created->size(), 5u);
  created->close();
  // A name already taken is an expected outcome, so it gives an empty optional and no exception.
  EXPECT_FALSE(File::create_new_private(path).has_value()) << "an existing file";
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(File::create_new_private(dir / "folder").has_value()) << "an existing folder";

  // Two appenders never overwrite each other: each write lands at the end.
  File one = File::open_for_append(path);
  File two = File::open_for_append(path);
  one.write_all("+one");
  two.write_all("+two");
  // "first+one" is 9 bytes long. A handle that kept its own position would write here at offset 9,
  // over "+two".
  one.write_all("+again");
  one.close();
  two.close();

  File reader = File::open_for_reading(path);
  std::string content(64, '\0');
  std::size_t total = 0;
  // read_some may return fewer bytes than asked for, so reading goes on until it returns 0. The
  // 64-byte buffer is larger than the 19 bytes expected, so the loop ends at the end of the file
  // and not on a full buffer.
  while (const std::size_t got = reader.read_some(content.data() + total, content.size() - total)) {
    total += got;
  }
  content.resize(total);
  EXPECT_EQ(content, "first+one+two+again");
  // Reading again at the end keeps returning 0 and is not an error.
  EXPECT_EQ(reader.read_some(content.data(), 1), 0u);
}

TEST(FileIoWin32Test, ReplaceGoesOverAFileAndFailsOnAFolder) {
  test::TempDir dir;
  test::write_file(dir / "new.tmp", "new");
  test::write_file(dir / "state.json", "old");
  // Handles share deletion, so a reader of the file that moves does not
  // block the rename. (A reader of the file replaced still does, under wine
  // and on Windows without POSIX rename semantics.)
  File reader = File::open_for_reading(dir / "new.tmp");
  replace_file(dir / "new.tmp", dir / "state.json");
  reader.close();
  EXPECT_EQ(test::read_file(dir / "state.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));

  test::write_file(dir / "other.tmp", "x");
  fs::create_directory(dir / "folder");
  try {
    replace_file(dir / "other.tmp", dir / "folder");
    ADD_FAILURE() << "replaced a folder";
  } catch (const OSError& error) {
    EXPECT_TRUE(error.winerror().has_value());
    EXPECT_TRUE(error.message().starts_with("[WinError ")) << error.message();
  }
  // When the replacement fails, the source file stays where it was.
  EXPECT_TRUE(fs::exists(dir / "other.tmp"));
}

// A holder without delete sharing keeps every name of the file; one that
// shares deletion, as this layer's own handles do, keeps none.
TEST(FileIoWin32Test, FileIsReplaceableUnlessHeldWithoutDeleteSharing) {
  test::TempDir dir;
  const fs::path path = dir.path() / path_from_utf8("Программа.exe");
  test::write_file(path, "program");
  check_replaceable(path);
  sync_file(path);

  File sharing = File::open_for_reading(path);
  check_replaceable(path);
  sharing.close();

  const HANDLE lock = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  try {
    check_replaceable(path);
    ADD_FAILURE() << "a file held without delete sharing counted as replaceable";
  } catch (const OSError& error) {
    EXPECT_EQ(error.winerror(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(error.message().starts_with("[WinError 32] ")) << error.message();
    EXPECT_TRUE(error.message().ends_with(": '" + path_to_utf8(path) + "'")) << error.message();
  }
  // Flushing needs no delete access: a held file still flushes.
  sync_file(path);
  ::CloseHandle(lock);
  check_replaceable(path);

  EXPECT_THROW(check_replaceable(dir.path() / "missing.exe"), OSError);
  EXPECT_THROW(sync_file(dir.path() / "missing.exe"), OSError);
}

TEST(FileIoWin32Test, FailuresCarryTheWindowsCodeItsErrnoAndThePath) {
  test::TempDir dir;
  const fs::path missing = dir.path() / path_from_utf8("нет.txt");
  try {
    File::open_for_reading(missing);
    ADD_FAILURE() << "opened a missing file";
  } catch (const OSError& error) {
    EXPECT_EQ(error.winerror(), ERROR_FILE_NOT_FOUND);
    // The Windows code is also mapped to an errno value, so callers can test for ENOENT on each
    // platform.
    EXPECT_EQ(error.errno_value(), ENOENT);
    EXPECT_TRUE(error.message().starts_with("[WinError 2] ")) << error.message();
    EXPECT_TRUE(error.message().ends_with(": '" + path_to_utf8(missing) + "'")) << error.message();
  }
  // A missing file or a folder gives false and no exception; true means that a file was removed.
  EXPECT_FALSE(remove_file(missing));
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(remove_file(dir / "folder"));
  EXPECT_TRUE(fs::exists(dir / "folder"));
  test::write_file(dir / "gone.txt", "x");
  EXPECT_TRUE(remove_file(dir / "gone.txt"));
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
}

TEST(FileIoWin32Test, OnlyARegularFileOpensForARecordRead) {
  // A pipe whose server never writes: a reader that got a handle and read
  // would wait for ever.
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\orlamo-record-" + std::to_wstring(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  test::TempDir dir;
  test::write_file(dir / "record.json", "{}");
  fs::create_directory(dir / "folder");

  File record = File::open_regular_for_reading(dir / "record.json");
  char buffer[8];
  EXPECT_EQ(record.read_some(buffer, sizeof buffer), 2u);
  for (const fs::path& path : {fs::path(pipe_name), fs::path(L"\\\\.\\NUL"), dir / "folder"}) {
    SCOPED_TRACE(path_to_utf8(path));
    EXPECT_THROW(File::open_regular_for_reading(path), OSError);
  }
  ::CloseHandle(server);
}

}  // namespace
}  // namespace orlamo::platform
