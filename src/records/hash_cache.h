// The installed executable's SHA-256, kept between runs so that a run which
// finds it current does not read the whole file again.
//
// The cache is one record file of its own (kHashCacheFileName beside the state
// file, in the encrypted local state format): a JSON object with the file's
// "path", its identity ("volume", "file_id_high", "file_id_low", "size",
// "modified_ns", "changed_ns") and its "sha256". No reader of the other
// records looks at it; a missing, damaged or foreign cache is no cache. It is
// used only for a file on a file system that tracks every write
// (platform::FileIdentity::tracks_every_write): elsewhere equal identities
// prove nothing, and the file is hashed at every call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/file_identity.h"

namespace orlamo {

inline constexpr const char* kHashCacheFileName = "start_hash_cache.json";

// The cache file that serves the executable whose state file is `state_path`:
// beside it.
std::filesystem::path hash_cache_path(const std::filesystem::path& state_path);

// file_sha256(path), taken from the cache at `cache_path` when it holds this
// path with exactly the file's present identity and the file's file system
// tracks every write; otherwise the file is read and hashed, and the cache
// rewritten where it may serve. A cache that cannot be read or written changes
// nothing but the speed. Throws what file_sha256 throws.
std::string cached_file_sha256(const std::filesystem::path& path,
                               const std::filesystem::path& cache_path);

namespace detail {

// A file changed within this span before its hash was taken could change
// again within one tick of the file system's clock without moving its times;
// such a hash is not cached.
inline constexpr std::chrono::seconds kHashCacheSettleTime{2};

// cached_file_sha256 with the wall clock's reading given.
std::string cached_file_sha256(const std::filesystem::path& path,
                               const std::filesystem::path& cache_path,
                               std::chrono::system_clock::time_point now);

// Writes the cache entry (path, identity, sha256). Throws on failure.
void store_hash_cache_entry(const std::filesystem::path& cache_path,
                            const std::filesystem::path& path,
                            const platform::FileIdentity& identity, const std::string& sha256);

}  // namespace detail
}  // namespace orlamo
