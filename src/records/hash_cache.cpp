#include "records/hash_cache.h"

#include <cstdint>
#include <optional>
#include <system_error>

#include "records/files.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace fs = std::filesystem;

namespace {

// The path as recorded: absolute, so that a run from another folder still matches.
std::string path_key(const fs::path& path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  return platform::path_to_utf8((absolute.empty() ? path : absolute).lexically_normal());
}

bool holds(const JsonObject& entry, const char* key, std::uint64_t value) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number_unsigned() && it->get<std::uint64_t>() == value;
}

bool holds(const JsonObject& entry, const char* key, std::int64_t value) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return false;
  // The reader keeps non-negative numbers unsigned; compare in that form.
  if (it->is_number_unsigned())
    return value >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(value);
  return it->get<std::int64_t>() == value;
}

bool is_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The cached digest when the entry names this path with this identity.
std::optional<std::string> cached_entry(const fs::path& cache_path, const std::string& key,
                                        const platform::FileIdentity& identity) {
  const JsonObject entry = load_json_file(cache_path);
  const auto path = entry.find("path");
  const auto sha = entry.find("sha256");
  if (path == entry.end() || !path->is_string() || path->get<std::string>() != key ||
      sha == entry.end() || !sha->is_string() || !is_sha256_hex(sha->get<std::string>())) {
    return std::nullopt;
  }
  if (!holds(entry, "volume", identity.volume) ||
      !holds(entry, "file_id_high", identity.file_id_high) ||
      !holds(entry, "file_id_low", identity.file_id_low) || !holds(entry, "size", identity.size) ||
      !holds(entry, "modified_ns", identity.modified_ns) ||
      !holds(entry, "changed_ns", identity.changed_ns)) {
    return std::nullopt;
  }
  return sha->get<std::string>();
}

// Both times lie far enough before `now` that a later write moves them.
bool settled(const platform::FileIdentity& identity, std::chrono::system_clock::time_point now) {
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 (now - detail::kHashCacheSettleTime).time_since_epoch())
                                 .count();
  return identity.modified_ns <= limit && identity.changed_ns <= limit;
}

}  // namespace

fs::path hash_cache_path(const fs::path& state_path) {
  return state_path.parent_path() / kHashCacheFileName;
}

std::string cached_file_sha256(const fs::path& path, const fs::path& cache_path) {
  return detail::cached_file_sha256(path, cache_path, std::chrono::system_clock::now());
}

std::string detail::cached_file_sha256(const fs::path& path, const fs::path& cache_path,
                                       std::chrono::system_clock::time_point now) {
  const std::string key = path_key(path);
  std::optional<platform::FileIdentity> before;
  try {
    before = platform::file_identity(path);
    // Where a write can keep the identity, an entry proves nothing: none is
    // read or kept.
    if (!before->tracks_every_write) {
      before.reset();
    } else if (auto sha = cached_entry(cache_path, key, *before)) {
      return *sha;
    }
  } catch (...) {
    // No identity: the hash below reports what is wrong with the file.
  }
  std::string sha = file_sha256(path);
  if (before && settled(*before, now)) {
    try {
      // A file that changed while it was read has no single hash to keep.
      if (platform::file_identity(path) == *before)
        store_hash_cache_entry(cache_path, path, *before, sha);
    } catch (...) {
      // The cache only saves time; failing to keep it costs nothing else.
    }
  }
  return sha;
}

void detail::store_hash_cache_entry(const fs::path& cache_path, const fs::path& path,
                                    const platform::FileIdentity& identity,
                                    const std::string& sha256) {
  JsonObject entry = JsonObject::object();
  entry["path"] = path_key(path);
  entry["volume"] = identity.volume;
  entry["file_id_high"] = identity.file_id_high;
  entry["file_id_low"] = identity.file_id_low;
  entry["size"] = identity.size;
  entry["modified_ns"] = identity.modified_ns;
  entry["changed_ns"] = identity.changed_ns;
  entry["sha256"] = sha256;
  save_json_file_atomic(cache_path, entry, /*encrypt=*/true);
}

}  // namespace orlamo
