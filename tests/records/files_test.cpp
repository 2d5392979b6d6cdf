#include "records/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "records/local_state.h"
#include "support/os_facts.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Names come in directory order, which is unspecified; that is enough for callers that expect a
// single name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(JsonWriter, WritesTheExactText) {
  TempDir dir;
  JsonObject record;
  record["x"] = "Ж";
  record["y"] = true;
  // The last argument turns encryption off, so the file can be compared as text.
  save_json_file_atomic(dir / "a.json", record, false);
  EXPECT_EQ(read_file(dir / "a.json"), "{\n  \"x\": \"Ж\",\n  \"y\": true\n}");

  save_json_file_atomic(dir / "empty.json", JsonObject::object(), false);
  EXPECT_EQ(read_file(dir / "empty.json"), "{}");

  JsonObject mixed;
  // Control bytes below 0x20 come out escaped, while 0x7f is written as it is. Keys keep the order
  // of insertion: z, b, a, n.
  mixed["z"] = std::string("\x01\x1f\x7f\t\"\\", 6);
  mixed["b"] = JsonObject::array();
  mixed["a"] = JsonObject::object();
  mixed["n"] = JsonObject::array({1, nullptr});
  save_json_file_atomic(dir / "mixed.json", mixed, false);
  EXPECT_EQ(read_file(dir / "mixed.json"),
            "{\n  \"z\": \"\\u0001\\u001f\x7f\\t\\\"\\\\\",\n  \"b\": [],\n  \"a\": {},\n"
            "  \"n\": [\n    1,\n    null\n  ]\n}");
}

TEST(JsonWriter, InvalidUtf8InATextIsReplacedNotFatal) {
  TempDir dir;
  JsonObject record;
  // The literal is split because the b would otherwise be read as a further hex digit of \xff. The
  // bad byte becomes U+FFFD, the bytes EF BF BD.
  record["bad"] = std::string("a\xff" "b");
  save_json_file_atomic(dir / "a.json", record, false);
  EXPECT_EQ(read_file(dir / "a.json"), "{\n  \"bad\": \"a\xEF\xBF\xBD" "b\"\n}");
}

TEST(RecordReaders, EveryProblemGivesTheNeutralResult) {
  TempDir dir;
  std::string tampered = encrypt_local_state_bytes("{\"a\": 1}");
  // One flipped bit in the last byte leaves the leading marker intact, so the file still looks
  // encrypted.
  tampered.back() = static_cast<char>(tampered.back() ^ 0x01);
  const struct {
    const char* name;
    // List, null and text are valid JSON but not objects, so they count as problems too. The
    // 200000 nested brackets must not exhaust the stack.
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"list", "[1, 2]"},
      {"null", "null"},
      {"text", "\"text\""},
      {"malformed", "{\"a\": "},
      {"bom", "\xEF\xBB\xBF{\"a\": 1}"},
      {"tampered", tampered},
      {"too_short", "ORLE1short"},
      {"deeply_nested", "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.content);
    EXPECT_EQ(load_json_file(dir / c.name), JsonObject::object());
  }
  EXPECT_EQ(load_json_file(dir / "missing"), JsonObject::object());
  fs::create_directory(dir / "folder");
  EXPECT_EQ(load_json_file(dir / "folder"), JsonObject::object());

  // The other cases are left out because their content is acceptable as plain text.
  for (const char* name : {"empty", "tampered", "too_short", "missing", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_text_file(dir / name), "");
  }
}

TEST(RecordReaders, DecodeValidContent) {
  TempDir dir;
  write_file(dir / "dup.json", "{\"a\": 1, \"b\": 2, \"a\": 3, \"c\": \"x\xffy\"}");
  const JsonObject record = load_json_file(dir / "dup.json");
  // A repeated key keeps its first place and takes its last value, so a stays in front with 3.
  EXPECT_EQ(record.dump(), "{\"a\":3,\"b\":2,\"c\":\"x\xEF\xBF\xBDy\"}");

  // With the outer object this makes 1000 levels, which must still load. The brackets inside the
  // string, also after an escaped quote, must not count as nesting.
  const std::string nested = std::string(999, '[') + std::string(999, ']');
  write_file(dir / "nested.json", "{\"a\": " + nested + ", \"s\": \"[[[\\\"[\"}");
  EXPECT_EQ(load_json_file(dir / "nested.json")["s"], "[[[\"[");

  // Text keeps its byte-order mark and white space and loses malformed bytes.
  write_text_file_atomic(dir / "v.txt", "\xEF\xBB\xBF 1.2\xff\xfe.3\n");
  EXPECT_EQ(read_text_file(dir / "v.txt"), "\xEF\xBB\xBF 1.2.3\n");
}

TEST(RecordReaders, ReadUpToTheBoundAndTakeALargerFileForDamaged) {
  TempDir dir;
  const std::size_t bound = kMaxRecordFileBytes;
  write_file(dir / "at.txt", std::string(bound, 'v'));
  EXPECT_EQ(read_text_file(dir / "at.txt").size(), bound);
  write_file(dir / "over.txt", std::string(bound + 1, 'v'));
  EXPECT_EQ(read_text_file(dir / "over.txt"), "");

  // The bound counts the file's bytes, header included.
  const std::string wrapper = "{\"pad\": \"\"}";
  const std::string fits =
      "{\"pad\": \"" + std::string(bound - kLocalStateHeaderSize - wrapper.size(), 'p') + "\"}";
  write_file(dir / "at.json", encrypt_local_state_bytes(fits));
  EXPECT_EQ(load_json_file(dir / "at.json").size(), 1u);
  write_file(dir / "over.json", encrypt_local_state_bytes(fits + " "));
  EXPECT_EQ(load_json_file(dir / "over.json"), JsonObject::object());
}

TEST(RecordWriters, EncryptByDefault) {
  TempDir dir;
  const fs::path path = dir / "deep" / "er" / "v.txt";
  write_text_file_atomic(path, "");
  const std::string raw = read_file(path);
  // Empty text encrypts to nothing but the header, which gives the exact size. The missing parent
  // folders were created on the way.
  EXPECT_EQ(raw.size(), kLocalStateHeaderSize);
  EXPECT_TRUE(raw.starts_with("ORLE1"));
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"v.txt"});
}

TEST(RecordWriters, FailedRenameKeepsTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A file cannot be renamed over a folder, so the write fails at its final step, when a temporary
  // file would already exist.
  fs::create_directory(dir / "state.json");
  write_file(dir / "state.json" / "inside", "kept");
  try {
    save_json_file_atomic(dir / "state.json", JsonObject{{"a", 1}});
    FAIL() << "a folder at the target must fail the write";
  } catch (const OSError& error) {
    ASSERT_TRUE(error.errno_value().has_value());
    EXPECT_TRUE(error.message().starts_with(test::os_error_prefix(error))) << error.message();
  }
  EXPECT_EQ(read_file(dir / "state.json" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(StateRecord, MergeKeepsPlacesAndAppendsNewKeys) {
  TempDir dir;
  const fs::path path = dir / "start_state.json";
  // The record starts as plain text and is encrypted after the merge. The changed b keeps its
  // second place and c goes to the end.
  write_file(path, "{\"a\": 1, \"b\": 2, \"keep\": \"x\"}");
  merge_state_record(path, JsonObject{{"b", 20}, {"c", 30}});
  EXPECT_TRUE(read_file(path).starts_with("ORLE1"));
  EXPECT_EQ(load_json_file(path).dump(), "{\"a\":1,\"b\":20,\"keep\":\"x\",\"c\":30}");

  // A record that fails its check counts as absent: only the new keys remain.
  std::string damaged = read_file(path);
  // Byte 10 lies behind the five-byte marker, so the file is still taken for an encrypted one.
  damaged[10] = static_cast<char>(damaged[10] ^ 0x01);
  write_file(path, damaged);
  merge_state_record(path, JsonObject{{"last_result", "updated"}});
  EXPECT_EQ(load_json_file(path).dump(), "{\"last_result\":\"updated\"}");
}

TEST(FileHash, HashesInChunksAndReportsMissingFiles) {
  TempDir dir;
  write_file(dir / "empty", "");
  EXPECT_EQ(file_sha256(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // This is 1 MiB plus 3 bytes: reading in 1 MiB chunks would leave a short last piece of 3 bytes.
  write_file(dir / "big", std::string(1048579, 'a'));
  EXPECT_EQ(file_sha256(dir / "big"),
            "f5e25b6b994188fdb721357d459785dc479934edfd40f95658a45ab2ce2d8027");
  try {
    file_sha256(dir / "missing");
    FAIL() << "a missing file must raise";
  } catch (const OSError& error) {
    EXPECT_EQ(error.errno_value(), ENOENT);
  }
}

TEST(SafeUnlink, DeletesFilesOnlyAndNeverFails) {
  TempDir dir;
  write_file(dir / "f", "x");
  fs::create_directory(dir / "empty_folder");
  safe_unlink(dir / "f");
  safe_unlink(dir / "missing");
  // An empty folder is the telling case, since a general remove call would delete it.
  safe_unlink(dir / "empty_folder");
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(fs::is_directory(dir / "empty_folder"));
}

}  // namespace
}  // namespace orlamo
