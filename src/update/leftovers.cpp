/*
 * Deletes files and folders that earlier runs left in the application and runtime folders. Each
 * folder is listed to the end first, with a test on name and kind choosing the entries, and the
 * matches are then removed one by one under a lock that is tried without insisting. An entry that
 * is locked or cannot be removed is passed over.
 */
#include "update/leftovers.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "launch/launch_token.h"
#include "platform/file_io.h"
#include "platform/path_lock.h"
#include "records/files.h"
#include "server/download.h"
#include "update/archive.h"
#include "platform/utf8_path.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

enum class EntryKind { kFile, kFolder };

using LeftoverTest = std::function<bool(std::string_view name, EntryKind kind)>;

// A record temporary "<record>.<8 chars>.tmp" of a launch token file.
bool is_token_temporary(std::string_view name) {
  constexpr std::size_t kTempTail = 1 + 8 + 4;  // ".<8 chars>.tmp"
  // With 13 characters or fewer no record name would be left, and a shorter name would make the
  // subtraction below wrap around. "r.12345678.tmp" has 14 and leaves "r".
  if (name.size() <= kTempTail) return false;
  const std::string_view record = name.substr(0, name.size() - kTempTail);
  return is_launch_token_name(record) && is_atomic_write_temporary(name, record);
}

bool remove_entry(const fs::path& path, EntryKind kind) {
  if (kind == EntryKind::kFile) return platform::remove_file(path);
  std::error_code error;
  fs::remove_all(path, error);
  return !error;
}

void sweep_folder(const fs::path& dir, const LeftoverTest& is_leftover, Logger& logger) {
  // Removal waits until the listing is done, because it is unspecified whether a
  // directory_iterator still reports entries deleted during the walk.
  std::vector<std::pair<fs::path, EntryKind>> found;
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    // The status of the entry itself, not of a link's target: a link is neither file nor folder
    // here and is left alone.
    const fs::file_status status = it->symlink_status(ignored);
    std::optional<EntryKind> kind;
    if (fs::is_regular_file(status)) kind = EntryKind::kFile;
    if (fs::is_directory(status)) kind = EntryKind::kFolder;
    if (kind && is_leftover(platform::path_to_utf8(it->path().filename()), *kind)) {
      found.emplace_back(it->path(), *kind);
    }
  }
  for (const auto& [path, kind] : found) {
    // Held while it goes, so that its creator, should it come back to it,
    // sees that it is gone.
    const std::optional<platform::PathLock> hold = platform::PathLock::try_acquire(path);
    if (hold && remove_entry(path, kind)) {
      logger.info("Leftover of an earlier run removed: %s", path);
    }
  }
}

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void remove_leftovers(const LeftoverFolders& folders, Logger& logger) noexcept {
  try {
    sweep_folder(
        folders.app_dir,
        [&folders](std::string_view name, EntryKind kind) {
          // The kind decides which patterns apply, so a plain file that is named like an unpack
          // folder stays.
          if (kind == EntryKind::kFolder) return is_unpack_folder_name(name);
          if (is_temporary_download_name(name)) return true;
          for (const std::string& record : folders.record_names) {
            if (is_atomic_write_temporary(name, record)) return true;
          }
          return false;
        },
        logger);
    // Read once, so that all token files are judged against the same moment.
    const std::int64_t now = now_unix_ms();
    sweep_folder(
        folders.runtime_dir,
        [now](std::string_view name, EntryKind kind) {
          // Folders here are never touched. A token's temporary needs no expiry check; only the
          // lock protects one that is still being written.
          return kind == EntryKind::kFile &&
                 (is_expired_launch_token_name(name, now) || is_token_temporary(name));
        },
        logger);
  } catch (...) {
    // Tidying up never stands in the way of the run.
  }
}

}  // namespace orlamo
