#include "log/rotating_file_output.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "text/text.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace fs = std::filesystem;

namespace {

std::string with_crlf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  // format_log_record returns no final line end, so the entry is closed here.
  out += "\r\n";
  return out;
}

void throw_if(const std::error_code& error, const fs::path& path) {
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(path));
}

// A failed query counts as "not there" instead of throwing.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// An absent file is no error: the code stays clear and nothing is thrown.
void remove_existing(const fs::path& path) {
  std::error_code error;
  if (path_exists(path)) fs::remove(path, error);
  throw_if(error, path);
}

void move_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  throw_if(error, from);
}

}  // namespace

RotatingFileOutput::RotatingFileOutput(fs::path path, std::uint64_t max_bytes, int backup_count)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      file_(platform::File::open_for_append(path_)) {}

fs::path RotatingFileOutput::backup_path(int index) const {
  fs::path name = path_;
  name += ".";
  name += std::to_string(index);
  return name;
}

void RotatingFileOutput::rotate() {
  // Let go before the renames, since Windows normally refuses to rename a file held open without
  // delete sharing.
  file_.reset();
  // Runs from the oldest down so each target is vacated first: with three backups, .2 moves to .3,
  // then .1 to .2. The opposite order would delete .2 before it had been moved.
  for (int index = backup_count_ - 1; index >= 1; --index) {
    const fs::path source = backup_path(index);
    if (!path_exists(source)) continue;
    const fs::path target = backup_path(index + 1);
    remove_existing(target);
    move_file(source, target);
  }
  if (backup_count_ > 0) {
    const fs::path newest = backup_path(1);
    remove_existing(newest);
    if (path_exists(path_)) move_file(path_, newest);
  }
  file_ = platform::File::open_for_append(path_);
}

void RotatingFileOutput::write(const LogRecord& record) noexcept {
  try {
    const std::string text = utf8_replace_invalid(format_log_record(record));
    if (!file_) file_ = platform::File::open_for_append(path_);
    // Characters, not bytes, and the line end as one: the limit is a size
    // estimate, not an exact byte count.
    const std::uint64_t entry_size = utf8_length(text) + 1;
    const std::uint64_t size = file_->size();
    // With a limit of 100 and 90 bytes in the file, an entry of 9 characters counts as 10 and
    // rotates. An empty file is never rotated, so an entry larger than the limit is still written
    // whole.
    if (size > 0 && size + entry_size >= max_bytes_) rotate();
    file_->write_all(with_crlf_line_ends(text));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[start] log entry lost (%s): %s\n", platform::path_to_utf8(path_).c_str(),
                 error.what());
    std::fflush(stderr);
  } catch (...) {
    std::fprintf(stderr, "[start] log entry lost (%s)\n", platform::path_to_utf8(path_).c_str());
    std::fflush(stderr);
  }
}

}  // namespace orlamo
