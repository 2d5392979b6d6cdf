#include <algorithm>
#include <system_error>

#include "platform/errors.h"
#include "text/quoted_literal.h"
#include "config/settings.h"
#include "text/text.h"
#include "platform/captured_run.h"
#include "platform/search_path.h"
#include "update/archive.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace {

constexpr std::size_t kOutputTailChars = 1000;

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

std::chrono::milliseconds to_milliseconds(std::chrono::seconds limit) {
  constexpr auto kLargest = std::chrono::milliseconds::max();
  if (limit.count() > kLargest.count() / 1000) return kLargest;
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit);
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
                        const std::filesystem::path& working_dir, std::chrono::seconds limit) {
  // The program runs in `working_dir`: every path it gets, and the one it is
  // started from, must not depend on the launcher's own current folder.
  const std::vector<std::string> arguments{
      program, "x", "-y", "-o" + platform::path_to_utf8(std::filesystem::absolute(dest_dir)),
      platform::path_to_utf8(std::filesystem::absolute(archive_path))};
  const platform::CapturedRunResult result =
      platform::run_captured(std::filesystem::absolute(platform::path_from_utf8(program)),
                             arguments, working_dir, to_milliseconds(limit));
  if (result.timed_out) {
    throw TimeoutExpired("Command '" + render_argument_list(arguments) + "' timed out after " +
                         std::to_string(limit.count()) + " seconds");
  }
  if (result.exit_code != 0) {
    const std::string output = trim(utf8_replace_invalid(result.output));
    throw RuntimeError("7z extraction failed rc=" + std::to_string(result.exit_code) + ": " +
                       utf8_tail(output, kOutputTailChars));
  }
}

}  // namespace orlamo
