// The JSON readers on any bytes: the metadata answer's parser, then the
// release rules on every object it yields, and the record file reader on the
// same bytes stored as a file. Malformed input is a ValueError of the metadata
// parser and an empty object of the record reader; nothing else may happen.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "records/files.h"
#include "server/metadata_request.h"
#include "update/release_rules.h"

namespace {

using orlamo::JsonObject;
using orlamo::fuzz::check;

// A function-local static, because the exit handler takes no argument. It is empty until
// LLVMFuzzerInitialize has filled it in, so nothing may use it earlier.
std::filesystem::path& record_path() {
  static std::filesystem::path path;
  return path;
}

// Runs at exit, where an escaping exception would terminate the process, so errors go into a code
// that is dropped. The parent of the record path is this process's own folder.
void remove_record_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(record_path().parent_path(), ignored);
}

bool is_lower_hex_digest(const JsonObject& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A key missing from the record makes at() throw, and no caller catches that, so it ends the run
// just as a failed check does.
void check_release_record(const JsonObject& record) {
  check(record.is_object(), "the release record is an object");
  check(is_lower_hex_digest(record.at("sha256")), "sha256 is 64 lower-case hex digits");
  check(record.at("size").is_number_integer() && record.at("size").get<std::int64_t>() > 0,
        "size is a positive integer");
  const JsonObject& type = record.at("artifact_type");
  check(type == "exe" || type == "zip" || type == "7z", "the artifact type is known");
  const JsonObject& target = record.at("target_filename");
  check(target.is_string() && !target.get_ref<const std::string&>().empty() &&
            target.get_ref<const std::string&>().find_first_of("\\/") == std::string::npos,
        "the target file name is one path component");
  const JsonObject& target_sha = record.at("target_sha256");
  check(target_sha == "" || is_lower_hex_digest(target_sha), "target_sha256 is empty or a digest");
  check(record.at("required_update").is_boolean(), "required_update is a boolean");
  check(record.at("version").is_string() && record.at("update_message").is_string(),
        "the texts are texts");
  // The record's texts come from valid UTF-8, so it always serialises.
  (void)record.dump();
}

// A ValueError at either stage is a valid outcome and ends the check quietly; other exceptions
// pass through and end the run.
void check_metadata_reader(const std::string& body) {
  std::optional<JsonObject> payload;
  try {
    payload = orlamo::parse_metadata_body(body);
  } catch (const orlamo::ValueError&) {
    return;
  }
  check(payload->is_object(), "a metadata answer is an object");
  std::optional<JsonObject> record;
  try {
    record = orlamo::parse_release_payload(*payload);
  } catch (const orlamo::ValueError&) {
    return;
  }
  // An empty result without an error is accepted too; there is then no record to check.
  if (record) check_release_record(*record);
}

void check_record_reader(const std::string& bytes) {
  {
    // The block closes and so flushes the stream before the reader opens the file. Truncation
    // keeps the tail of a longer earlier input out of this one.
    std::ofstream file(record_path(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(file.good(), "the fuzz record file is written");
  }
  const JsonObject record = orlamo::load_json_file(record_path());
  check(record.is_object(), "a record file reads as an object");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orlamo::fuzz::init_settings_or_die();
  // The process id keeps fuzzers that run side by side out of each other's record file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orlamo-fuzz-json-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  record_path() = folder / "start_state.json";
  // Registered after the first call of record_path(), so the static path is destroyed only after
  // the handler has used it.
  std::atexit(remove_record_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(orlamo::fuzz::as_text(data, size));
  check_metadata_reader(bytes);
  check_record_reader(bytes);
  return 0;
}
