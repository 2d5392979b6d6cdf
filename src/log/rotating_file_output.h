// The log file output: UTF-8, appended, CRLF line ends, size-based rotation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "log/log.h"
#include "platform/file_io.h"

namespace orlamo {

// Writes every entry to `path` at once (no buffering between entries). Before
// an entry that would bring a non-empty file to `max_bytes` or more, the file
// becomes "<path>.1", older copies move up to "<path>.<backup_count>" and the
// oldest is dropped. A failed write or rotation loses that entry only and is
// reported on standard error; the next entry tries again.
class RotatingFileOutput : public LogOutput {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 5242880;
  static constexpr int kDefaultBackupCount = 3;

  // Opens `path` for appending now, creating it empty. Throws OSError.
  explicit RotatingFileOutput(std::filesystem::path path,
                              std::uint64_t max_bytes = kDefaultMaxBytes,
                              int backup_count = kDefaultBackupCount);

  void write(const LogRecord& record) noexcept override;

 private:
  void rotate();
  std::filesystem::path backup_path(int index) const;

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  int backup_count_;
  std::optional<platform::File> file_;
};

}  // namespace orlamo
