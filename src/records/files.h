// Record files and file helpers: whole-file reads that never fail, atomic
// writes in the encrypted local state format, hashing and deletion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/json_reader.h"

namespace orlamo {

// The largest record file the readers read, far above any record this system
// writes (a state record is well under 4 KiB). A larger file, or anything at a
// record's path that is not a regular file, reads as a damaged record.
inline constexpr std::uint64_t kMaxRecordFileBytes = std::uint64_t{4} << 20;

// The JSON object in the file; an empty object on any problem. Never throws.
JsonObject load_json_file(const std::filesystem::path& path) noexcept;

// How far a record write goes before it returns.
enum class Durability {
  kFlushed,  // the content reaches the disk before the rename: a power loss keeps it
  kCached,   // no wait for the disk: for records that do not outlive a few minutes
};

// Serialises `payload` (2-space indent, key order kept, no final line feed)
// and writes it atomically. Throws on failure.
void save_json_file_atomic(const std::filesystem::path& path, const JsonObject& payload,
                           bool encrypt = true, Durability durability = Durability::kFlushed);

// Writes `text` as UTF-8 atomically. Throws on failure.
void write_text_file_atomic(const std::filesystem::path& path, std::string_view text,
                            bool encrypt = true);

// The file's text with malformed UTF-8 dropped; empty text on any problem.
std::string read_text_file(const std::filesystem::path& path) noexcept;

// SHA-256 of the file as 64 lower-case hex digits, read in 1 MiB chunks.
// Throws OSError when the file cannot be opened or read.
std::string file_sha256(const std::filesystem::path& path);

// Deletes the file when it is there; ignores every error. Never deletes folders.
void safe_unlink(const std::filesystem::path& path) noexcept;

// Whether `name` is what an atomic write of a file named `target_name` calls
// its temporary file ("<target_name>.<8 random chars>.tmp"). The writer holds
// that file (platform::PathLock) from its creation until after the rename.
bool is_atomic_write_temporary(std::string_view name, std::string_view target_name) noexcept;

// Read, merge and rewrite of the state record: keys already present keep their
// place and take the new value, new keys are appended in `entries`' order.
// Throws when the write fails.
void merge_state_record(const std::filesystem::path& path, const JsonObject& entries);

}  // namespace orlamo
