#include "server/download.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "config/settings.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/saturating_time.h"
#include "records/files.h"
#include "records/random_names.h"
#include "server/hashing_file_writer.h"
#include "server/http_client.h"
#include "server/network_errors.h"
#include "server/url_rules.h"
#include "platform/utf8_path.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 1048576;
// read_some() may fill kReadSize bytes of a buffer that holds kBufferSize, so a larger read would
// run past its end.
static_assert(kReadSize <= HashingFileWriter::kBufferSize);
// Bytes between two progress lines, 8 MiB: a 20 MiB file logs two of them, at or just past 8 and
// 16 MiB.
constexpr std::int64_t kLogStep = 8388608;
constexpr std::string_view kStallMessage =
    "Загрузка не отвечает слишком долго. Проверьте интернет и повторите запуск.";

// An empty callback is skipped. The catch-all is also what lets this be noexcept: an exception
// leaving it would end the process.
void notify(const ProgressCallback& on_progress, std::int64_t total, std::int64_t expected) noexcept {
  if (!on_progress) return;
  try {
    on_progress(total, expected);
  } catch (...) {
    // A failing progress display never stops the download.
  }
}

constexpr std::string_view kTempPrefix = "Tresk.update.";
constexpr std::string_view kTempSuffix = ".download";

// The parts go separate ways later: the file moves into the writer, the lock into the result.
struct TemporaryFile {
  fs::path path;
  platform::File file;
  platform::PathLock hold;
};

// Creates the folder and a new, held temporary file in it; a taken name, or a
// file that another launcher's sweep removed before it was held, draws again.
TemporaryFile create_temporary_file(const fs::path& target_dir) {
  std::error_code error;
  fs::create_directories(target_dir, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(target_dir));
  // An absolute path still names the same file if the working directory changes during the
  // download.
  const fs::path folder = fs::absolute(target_dir);
  for (;;) {
    fs::path path =
        folder / (std::string(kTempPrefix) + random_name_part() + std::string(kTempSuffix));
    if (auto file = platform::File::create_new_private(path)) {
      if (auto hold = platform::PathLock::acquire(path)) {
        return {std::move(path), std::move(*file), std::move(*hold)};
      }
    }
  }
}

std::int64_t whole_ms(Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

Clock::time_point after_seconds(Clock::time_point start, std::int64_t seconds) {
  return platform::saturating_add(start, std::chrono::seconds(seconds));
}

// The minimum-rate rule: each window of the stall limit's length, counted from
// the response's headers, must bring its share of bytes.
class RateWatch {
 public:
  // With the default rules a window needs 30 x 2048 = 61440 bytes. window_sec_ must stay declared
  // before window_end_, which is computed from it.
  RateWatch(const detail::StallRules& rules, Clock::time_point start)
      : window_sec_(rules.stall_limit_sec),
        needed_(platform::saturating_multiply(rules.min_bytes_per_sec, rules.stall_limit_sec)),
        window_end_(after_seconds(start, window_sec_)) {}

  // Throws the stall error when the window that has just closed fell short.
  void check(std::int64_t total, Clock::time_point now) {
    // This runs when a read returns or times out, so a window may close late; bytes received in
    // the meantime count towards it.
    if (now < window_end_) return;
    const std::int64_t received = total - window_start_total_;
    if (received < needed_) {
      throw_from(RuntimeError(std::string(kStallMessage)),
                 TimeoutError("timed out: " + std::to_string(received) + " bytes in " +
                              std::to_string(window_sec_) + " s, below the minimum rate"));
    }
    window_start_total_ = total;
    // Counting from now gives the next window its full length even after a late check.
    window_end_ = after_seconds(now, window_sec_);
  }

 private:
  std::int64_t window_sec_;
  std::int64_t needed_;
  Clock::time_point window_end_;
  std::int64_t window_start_total_ = 0;
};

}  // namespace

bool is_temporary_download_name(std::string_view name) noexcept {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  name.remove_prefix(kTempPrefix.size());
  name.remove_suffix(kTempSuffix.size());
  return is_random_name_part(name);
}

// A time-out of 5 s gives 30 s and one of 20 s gives 60 s, so more than one read can time out
// before the download is given up.
std::int64_t stall_limit_seconds(std::int64_t timeout_sec) noexcept {
  return std::max<std::int64_t>(30, platform::saturating_multiply(timeout_sec, 3));
}

DownloadResult download_file_with_hash(const std::string& url, std::int64_t timeout_sec,
                                       std::int64_t max_bytes, const fs::path& target_dir,
                                       Logger& logger, std::int64_t expected_size,
                                       const ProgressCallback& on_progress) {
  return detail::download_file_with_hash(url, timeout_sec, max_bytes, target_dir, logger,
                                         expected_size, on_progress,
                                         {.stall_limit_sec = stall_limit_seconds(timeout_sec)});
}

DownloadResult detail::download_file_with_hash(const std::string& url, std::int64_t timeout_sec,
                                               std::int64_t max_bytes, const fs::path& target_dir,
                                               Logger& logger, std::int64_t expected_size,
                                               const ProgressCallback& on_progress,
                                               const StallRules& rules) {
  // A URL that cannot be parsed fails here, before a temporary file exists.
  const std::string log_url = safe_url_for_log(url);
  auto [tmp_path, file, hold] = create_temporary_file(target_dir);
  std::int64_t total = 0;
  const auto started = Clock::now();
  logger.info("Download started url=%s target=%s max_bytes=%s expected_size=%s", log_url, tmp_path,
              max_bytes, expected_size > 0 ? std::to_string(expected_size) : std::string("-"));

  std::optional<HttpResponse> response;
  std::optional<HashingFileWriter> writer;
  try {
    HttpRequest request;
    request.url = url;
    request.timeout_sec = timeout_sec;
    request.headers = {{"User-Agent", std::string(APP_USER_AGENT)}, {"Cache-Control", "no-cache"}};
    std::int64_t next_log_mark = kLogStep;

    // The stall and rate rules start with the body, and every header line or
    // interim answer counts as activity: the head gets the short exchange's
    // bound, from the start of the attempt. A real server sends it after a
    // connection and one answer wait (exchange_deadline_seconds tells why that
    // fits), so only one that keeps the head open for ever is cut.
    request.head_timeout_sec = exchange_deadline_seconds(timeout_sec);

    notify(on_progress, 0, expected_size);
    try {
      response.emplace(HttpResponse::open(request));
    } catch (const DeadlineError& late) {
      throw_from(RuntimeError(std::string(kStallMessage)), late);
    }
    writer.emplace(std::move(file));
    const std::string content_length = response->header("Content-Length");
    logger.info("Download response status=%s content_length=%s", response->status(),
                content_length.empty() ? std::string("-") : content_length);

    const std::int64_t stall_limit_sec = rules.stall_limit_sec;
    auto stall_deadline = after_seconds(Clock::now(), stall_limit_sec);
    RateWatch rate(rules, Clock::now());
    for (;;) {
      // Each read lands in the writer's buffer, which its thread then writes
      // and hashes while the next read comes in.
      char* buffer = writer->buffer();
      std::size_t count = 0;
      try {
        count = response->read_some(buffer, kReadSize);
      } catch (const Error& failure) {
        if (!is_timeout_exception(failure)) throw;
        notify(on_progress, total, expected_size);
        const auto now = Clock::now();
        if (now > stall_deadline) throw_from(RuntimeError(std::string(kStallMessage)), failure);
        rate.check(total, now);
        logger.warning("Download read timeout without progress yet bytes=%s; waiting up to %ss",
                       total, stall_limit_sec);
        continue;
      }
      if (count == 0) break;
      total += static_cast<std::int64_t>(count);
      if (total > max_bytes) {
        throw RuntimeError("Downloaded file exceeds configured limit: " + std::to_string(max_bytes) +
                           " bytes");
      }
      writer->commit(count);
      stall_deadline = after_seconds(Clock::now(), stall_limit_sec);
      notify(on_progress, total, expected_size);
      if (total >= next_log_mark) {
        if (expected_size > 0) {
          const auto percent = static_cast<std::int64_t>(static_cast<double>(total) /
                                                         static_cast<double>(expected_size) * 100);
          logger.info("Download progress bytes=%s/%s (%s%%)", total, expected_size, percent);
        } else {
          logger.info("Download progress bytes=%s", total);
        }
        next_log_mark += kLogStep;
      }
      rate.check(total, Clock::now());
    }
    // Written, hashed, and flushed to disk: the file may become the executable.
    const std::string sha = writer->finish();
    writer.reset();
    response.reset();

    const double elapsed_sec =
        std::max(0.001, std::chrono::duration<double>(Clock::now() - started).count());
    const double speed = (static_cast<double>(total) / 1048576.0) / elapsed_sec;
    logger.info("Download finished bytes=%s sha=%s elapsed_ms=%s speed_mb_s=%.2f", total,
                sha.substr(0, 12), static_cast<std::int64_t>(elapsed_sec * 1000), speed);
    notify(on_progress, total, expected_size);
    return {tmp_path, total, sha, std::move(hold)};
  } catch (...) {
    const ErrorPtr failure = capture_current_error();
    // Stops the writer's thread and closes the file, whoever holds it now.
    writer.reset();
    try {
      file.close();
    } catch (...) {
      // The download already failed; the close failure adds nothing.
    }
    response.reset();
    logger.error_with_trace(*failure, "Download failed after %sms url=%s",
                            whole_ms(Clock::now() - started), log_url);
    safe_unlink(tmp_path);
    throw;
  }
}

}  // namespace orlamo
