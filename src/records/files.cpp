#include "records/files.h"

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "records/local_state.h"
#include "records/random_names.h"
#include "records/sha256.h"
#include "text/text.h"
#include "platform/file_io.h"
#include "platform/path_lock.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashChunkSize = 1048576;
// Far more than collisions of 37^8 names could ever need; a bound keeps a
// broken folder from looping forever.
constexpr int kTempNameAttempts = 100;

[[noreturn]] void throw_too_large(const fs::path& path) {
  throw ValueError("Record file larger than " + std::to_string(kMaxRecordFileBytes) + " bytes: '" +
                   platform::path_to_utf8(path) + "'");
}

// The whole content of the regular file at `path`, up to kMaxRecordFileBytes.
// Throws OSError for anything that is no regular file and for read failures,
// ValueError for a larger file.
std::string read_record_file(const fs::path& path) {
  platform::File file = platform::File::open_regular_for_reading(path);
  const std::uint64_t size = file.size();
  if (size > kMaxRecordFileBytes) throw_too_large(path);
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  std::vector<char> buffer(65536);
  for (;;) {
    const std::size_t count = file.read_some(buffer.data(), buffer.size());
    if (count == 0) break;
    // The file may grow while it is read.
    if (count > kMaxRecordFileBytes - content.size()) throw_too_large(path);
    content.append(buffer.data(), count);
  }
  file.close();
  return content;
}

struct TempFile {
  platform::File file;
  fs::path path;
  platform::PathLock hold;  // keeps another launcher's leftover sweep away
};

// The exclusive temporary file beside `path`, with its name, held.
TempFile create_temp_beside(const fs::path& path) {
  const fs::path folder = path.parent_path();
  const std::string base = platform::path_to_utf8(path.filename());
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    fs::path temp = folder / platform::path_from_utf8(base + "." + random_name_part() + ".tmp");
    if (auto file = platform::File::create_new_private(temp)) {
      // A sweep that came between the creation and the hold has removed the
      // file: draw another name.
      if (auto hold = platform::PathLock::acquire(temp)) {
        return {std::move(*file), std::move(temp), std::move(*hold)};
      }
    }
  }
  throw OSError::from_errno(
      EEXIST, platform::path_to_utf8(folder / platform::path_from_utf8(base + ".*.tmp")));
}

// Takes the file by value so that it is closed before the caller deletes it,
// whatever fails.
void write_and_close(platform::File file, std::string_view content, Durability durability) {
  file.write_all(content);
  // Without this a power loss right after the rename can leave an empty
  // record where a good one was.
  if (durability == Durability::kFlushed) file.sync();
  file.close();
}

std::string serialise_json(const JsonObject& payload) {
  // Invalid UTF-8 in a text becomes U+FFFD instead of failing the write.
  return payload.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The file's content after decryption; empty when nothing exists at `path`.
// Throws OSError for read failures and what is no regular file, ValueError for
// a file over the bound and for damaged encrypted data.
std::string read_file_bytes_plain_or_encrypted(const fs::path& path) {
  std::error_code ignored;
  if (!fs::exists(path, ignored)) return {};
  return decrypt_local_state_bytes(read_record_file(path));
}

// Writes `raw` (encrypted when `encrypt`) through an exclusive temporary file
// "<name>.<8 random chars>.tmp" in the same folder, flushed to disk unless
// kCached, and one atomic rename. The file is readable by its owner only. On
// failure the target keeps its old content, no temporary file stays, and the
// error is thrown.
void write_file_bytes_atomic(const fs::path& path, std::string_view raw, bool encrypt,
                             Durability durability = Durability::kFlushed) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw OSError::from_error_code(error, platform::path_to_utf8(folder));
  }
  // Encrypted before the temporary file exists, so a failing random source
  // leaves nothing behind.
  const std::string content = encrypt ? encrypt_local_state_bytes(raw) : std::string(raw);
  TempFile temp = create_temp_beside(path);
  try {
    write_and_close(std::move(temp.file), content, durability);
    // Still held here: the rename must not find its file swept away.
    platform::replace_file(temp.path, path);
  } catch (...) {
    safe_unlink(temp.path);
    throw;
  }
}

}  // namespace

JsonObject load_json_file(const fs::path& path) noexcept {
  try {
    const std::string bytes = read_file_bytes_plain_or_encrypted(path);
    if (bytes.empty()) return JsonObject::object();
    JsonObject value = parse_json_text(utf8_replace_invalid(bytes));
    if (!value.is_object()) return JsonObject::object();
    return value;
  } catch (...) {
    return JsonObject::object();
  }
}

void save_json_file_atomic(const fs::path& path, const JsonObject& payload, bool encrypt,
                           Durability durability) {
  write_file_bytes_atomic(path, serialise_json(payload), encrypt, durability);
}

void write_text_file_atomic(const fs::path& path, std::string_view text, bool encrypt) {
  write_file_bytes_atomic(path, text, encrypt);
}

std::string read_text_file(const fs::path& path) noexcept {
  try {
    const std::string bytes = read_file_bytes_plain_or_encrypted(path);
    if (bytes.empty()) return {};
    return utf8_drop_invalid(bytes);
  } catch (...) {
    return {};
  }
}

std::string file_sha256(const fs::path& path) {
  platform::File file = platform::File::open_for_reading(path);
  Sha256 hash;
  std::vector<char> chunk(kHashChunkSize);
  for (;;) {
    const std::size_t count = file.read_some(chunk.data(), chunk.size());
    if (count == 0) break;
    hash.update(std::string_view(chunk.data(), count));
  }
  file.close();
  return hash.hex_digest();
}

void safe_unlink(const fs::path& path) noexcept { platform::remove_file(path); }

bool is_atomic_write_temporary(std::string_view name, std::string_view target_name) noexcept {
  constexpr std::string_view kSuffix = ".tmp";
  const std::size_t random_length = 8;
  if (target_name.empty() || name.size() != target_name.size() + 1 + random_length + kSuffix.size()) {
    return false;
  }
  return name.starts_with(target_name) && name[target_name.size()] == '.' &&
         name.ends_with(kSuffix) &&
         is_random_name_part(name.substr(target_name.size() + 1, random_length));
}

void merge_state_record(const fs::path& path, const JsonObject& entries) {
  JsonObject record = load_json_file(path);
  if (entries.is_object()) {
    // operator[] keeps an existing key in its place and appends a new one.
    for (const auto& [key, value] : entries.items()) record[key] = value;
  }
  save_json_file_atomic(path, record, true);
}

}  // namespace orlamo
