#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <system_error>

#include "config/settings.h"
#include "platform/captured_run.h"
#include "platform/errors.h"
#include "platform/saturating_time.h"
#include "platform/search_path.h"
#include "text/quoted_literal.h"
#include "text/text.h"
#include "update/archive.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace {

constexpr std::size_t kOutputTailChars = 1000;
// The listing only allows an early refusal; it never holds the update up long.
constexpr std::chrono::seconds kListingLimit{10};

std::string strip_outer_quotes(std::string text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::string search_path_text(std::string_view name) {
  const std::optional<std::filesystem::path> found = platform::find_on_search_path(name);
  return found ? platform::path_to_utf8(*found) : std::string();
}

// The argument list as it reads in the time-out message: ['a', 'b'].
std::string render_argument_list(const std::vector<std::string>& arguments) {
  std::string out = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_literal(arguments[i]);
  }
  return out + "]";
}

// The last `count` code points of UTF-8 text.
std::string utf8_tail(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++taken;
  }
  return text.substr(start);
}

// What a run that ended with another exit code than 0 fails with.
[[noreturn]] void throw_exit_failure(const platform::CapturedRunResult& result) {
  const std::string output = trim(utf8_replace_invalid(result.output));
  throw RuntimeError("7z extraction failed rc=" + std::to_string(result.exit_code) + ": " +
                     utf8_tail(output, kOutputTailChars));
}

platform::CapturedRunResult run_or_throw(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& working_dir,
                                         std::chrono::seconds limit,
                                         const std::function<bool()>& keep_going = {}) {
  platform::CapturedRunResult result = platform::run_captured(
      std::filesystem::absolute(platform::path_from_utf8(arguments.front())), arguments,
      working_dir, platform::saturating_duration_cast<std::chrono::milliseconds>(limit),
      keep_going);
  if (result.timed_out) {
    throw TimeoutExpired("Command '" + render_argument_list(arguments) + "' timed out after " +
                         std::to_string(limit.count()) + " seconds");
  }
  return result;
}

// The sum of the "Size = N" lines of a technical listing ("l -slt"), entries
// only: the archive's own block before the "----------" line is skipped.
// nullopt when the text has no entries block or a size that is no number;
// saturates instead of overflowing.
std::optional<std::uint64_t> listed_total_size(const std::string& listing) {
  constexpr std::string_view kSizeKey = "Size = ";
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  bool in_entries = false;
  std::size_t begin = 0;
  while (begin < listing.size()) {
    std::size_t end = listing.find('\n', begin);
    if (end == std::string::npos) end = listing.size();
    const std::string line = trim(listing.substr(begin, end - begin));
    begin = end + 1;
    if (line == "----------") in_entries = true;
    if (!in_entries || !line.starts_with(kSizeKey)) continue;
    const std::string digits = line.substr(kSizeKey.size());
    std::uint64_t size = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error == std::errc::result_out_of_range) {
      size = kMost;
    } else if (error != std::errc() || rest != digits.data() + digits.size()) {
      return std::nullopt;
    }
    total = size > kMost - total ? kMost : total + size;
  }
  if (!in_entries) return std::nullopt;
  return total;
}

// Fails early when an answered listing shows more than `max_bytes`. A listing
// that fails, runs out of time or reads oddly only goes to the log: of the
// program only the extraction itself is relied on, bounded by the folder watch.
void refuse_when_listed_over_limit(const std::string& program, const std::string& archive,
                                   const std::filesystem::path& working_dir,
                                   std::chrono::seconds limit, std::int64_t max_bytes,
                                   Logger& logger) {
  std::string reason;
  try {
    const platform::CapturedRunResult listing =
        run_or_throw({program, "l", "-slt", archive}, working_dir, std::min(limit, kListingLimit));
    if (listing.exit_code == 0) {
      const std::optional<std::uint64_t> total = listed_total_size(listing.output);
      if (total && *total > static_cast<std::uint64_t>(std::max<std::int64_t>(max_bytes, 0))) {
        throw detail::extraction_limit_error(max_bytes);
      }
      if (total) return;
      reason = "no sizes in its output";
    } else {
      reason = "rc=" + std::to_string(listing.exit_code);
    }
  } catch (const TimeoutExpired& error) {
    reason = error.message();
  } catch (const OSError& error) {
    reason = error.message();
  }
  logger.debug("7z listing not used (%s); extracting without it", reason);
}

// Bytes of the regular files below `dir` now; files may vanish meanwhile.
std::int64_t tree_size(const std::filesystem::path& dir) {
  std::int64_t total = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      const std::uintmax_t size = it->file_size(ignored);
      if (!ignored) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

}  // namespace

std::optional<std::string> find_7z_executable(const std::filesystem::path& app_dir,
                                               std::string_view cfg_7z_path) {
  std::vector<std::string> candidates;
  if (!cfg_7z_path.empty()) candidates.emplace_back(cfg_7z_path);
  const std::string& default_path = startup_settings().DEFAULT_7Z_PATH;
  if (!default_path.empty() &&
      std::find(candidates.begin(), candidates.end(), default_path) == candidates.end()) {
    candidates.push_back(default_path);
  }
  candidates.push_back(platform::path_to_utf8(app_dir / "7zr.exe"));
  candidates.push_back(platform::path_to_utf8(app_dir / "7z.exe"));
  candidates.push_back(platform::path_to_utf8(app_dir / "tools" / "7zr.exe"));
  candidates.push_back(platform::path_to_utf8(app_dir / "tools" / "7z.exe"));
  for (const std::string_view name : {"7z", "7za", "7zr"}) {
    candidates.push_back(search_path_text(name));
  }
  candidates.emplace_back(R"(C:\Program Files\7-Zip\7z.exe)");
  candidates.emplace_back(R"(C:\Program Files (x86)\7-Zip\7z.exe)");

  for (const std::string& candidate : candidates) {
    const std::string cleaned = strip_outer_quotes(trim(candidate));
    if (cleaned.empty()) continue;
    std::error_code ignored;
    if (std::filesystem::exists(platform::path_from_utf8(cleaned), ignored)) return cleaned;
  }
  return std::nullopt;
}

void run_7z_extraction(const std::string& program, const std::filesystem::path& archive_path,
                       const std::filesystem::path& dest_dir,
                       const std::filesystem::path& working_dir, std::chrono::seconds limit,
                       std::int64_t max_bytes, Logger& logger) {
  // The program runs in `working_dir`: every path it gets, and the one it is
  // started from, must not depend on the launcher's own current folder.
  const std::string archive = platform::path_to_utf8(std::filesystem::absolute(archive_path));
  // The listing's sizes are the archive's word only: they stop an honest
  // oversized archive before anything is written, and the folder is watched
  // while the program writes.
  refuse_when_listed_over_limit(program, archive, working_dir, limit, max_bytes, logger);

  const std::vector<std::string> arguments{
      program, "x", "-y", "-o" + platform::path_to_utf8(std::filesystem::absolute(dest_dir)), archive};
  const auto within_limit = [&dest_dir, max_bytes] { return tree_size(dest_dir) <= max_bytes; };
  const platform::CapturedRunResult result =
      run_or_throw(arguments, working_dir, limit, within_limit);
  if (result.stopped || !within_limit()) throw detail::extraction_limit_error(max_bytes);
  if (result.exit_code != 0) throw_exit_failure(result);
}

}  // namespace orlamo
