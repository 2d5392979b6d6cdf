// The streamed download of one release file into a temporary file, with the
// size limit, stall detection, progress calls and the SHA-256 of the bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "log/log.h"
#include "platform/path_lock.h"

namespace orlamo {

// What a finished download hands over; the caller owns `tmp_path` from then on.
struct DownloadResult {
  std::filesystem::path tmp_path;  // "Tresk.update.<8 chars>.download" in target_dir
  std::int64_t size = 0;           // bytes received and written
  std::string sha256;              // 64 lower-case hex digits of exactly those bytes
  // Keeps another launcher's leftover sweep away from `tmp_path`; release it
  // only once the file is gone or moved into place.
  platform::PathLock hold;
};

// Whether `name` is what download_file_with_hash names its temporary files.
bool is_temporary_download_name(std::string_view name) noexcept;

// Called with (bytes received so far, expected total); its failures are ignored.
using ProgressCallback = std::function<void(std::int64_t, std::int64_t)>;

// GETs `url` (unchanged) into a new temporary file in `target_dir` (created
// when missing), flushed to disk before it is returned. A body longer than
// `max_bytes` fails with RuntimeError "Downloaded file exceeds configured
// limit: N bytes"; no data for max(30, 3 x timeout_sec) seconds fails with the
// stall RuntimeError whose cause is the timed-out read. Every failure after the
// temporary file was created is logged ("Download failed ...") and deletes it;
// failures to create the folder or the file reach the caller unlogged.
DownloadResult download_file_with_hash(const std::string& url, std::int64_t timeout_sec,
                                       std::int64_t max_bytes,
                                       const std::filesystem::path& target_dir, Logger& logger,
                                       std::int64_t expected_size = 0,
                                       const ProgressCallback& on_progress = {});

// The stall limit in seconds for a socket time-out: max(30, 3 x timeout_sec).
std::int64_t stall_limit_seconds(std::int64_t timeout_sec) noexcept;

}  // namespace orlamo
