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

// The slowest transfer accepted: fewer bytes than this rate over one stall
// window fail like a stall. 2 KiB/s is below a poor mobile line's rate (GPRS
// gives 4 KiB/s and more), so a slow but real line still updates, while a
// server that trickles a byte now and then is cut off.
inline constexpr std::int64_t kMinDownloadBytesPerSec = 2048;

// GETs `url` (unchanged) into a new temporary file in `target_dir` (created
// when missing), flushed to disk before it is returned. A body longer than
// `max_bytes` fails with RuntimeError "Downloaded file exceeds configured
// limit: N bytes"; an answer head not complete within
// exchange_deadline_seconds(timeout_sec) of the start, no data for
// max(30, 3 x timeout_sec) seconds, or fewer than kMinDownloadBytesPerSec on
// average over such a window, fails with the stall RuntimeError whose cause is
// a TimeoutError. Every failure after the temporary file was created is
// logged ("Download failed ...") and deletes it; failures to create the folder
// or the file reach the caller unlogged.
DownloadResult download_file_with_hash(const std::string& url, std::int64_t timeout_sec,
                                       std::int64_t max_bytes,
                                       const std::filesystem::path& target_dir, Logger& logger,
                                       std::int64_t expected_size = 0,
                                       const ProgressCallback& on_progress = {});

// The stall limit in seconds for a socket time-out: max(30, 3 x timeout_sec),
// saturated.
std::int64_t stall_limit_seconds(std::int64_t timeout_sec) noexcept;

namespace detail {

// When a download counts as stalled; the public call derives them from its
// time-out.
struct StallRules {
  std::int64_t stall_limit_sec = 30;  // longest wait for data; also the rate window
  std::int64_t min_bytes_per_sec = kMinDownloadBytesPerSec;
};

// download_file_with_hash with explicit stall rules.
DownloadResult download_file_with_hash(const std::string& url, std::int64_t timeout_sec,
                                       std::int64_t max_bytes,
                                       const std::filesystem::path& target_dir, Logger& logger,
                                       std::int64_t expected_size,
                                       const ProgressCallback& on_progress,
                                       const StallRules& rules);

}  // namespace detail

}  // namespace orlamo
