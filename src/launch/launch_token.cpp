#include "launch/launch_token.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/errors.h"
#include "records/files.h"
#include "records/random_names.h"
#include "config/settings.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"
#include "text/base64.h"

namespace orlamo {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::int64_t kTokenLifetimeSec = 180;

constexpr std::string_view kTokenPrefix = "start_launch_";
constexpr std::string_view kTokenSuffix = ".json";

// Digits only, at least one.
bool parse_decimal(std::string_view text, std::int64_t& value) noexcept {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The milliseconds of a launch token file name, when `name` is one.
std::optional<std::int64_t> token_name_millis(std::string_view name) noexcept {
  if (!name.starts_with(kTokenPrefix) || !name.ends_with(kTokenSuffix)) return std::nullopt;
  name.remove_prefix(kTokenPrefix.size());
  name.remove_suffix(kTokenSuffix.size());
  const std::size_t separator = name.find('_');
  std::int64_t pid = 0;
  std::int64_t millis = 0;
  if (separator == std::string_view::npos || !parse_decimal(name.substr(0, separator), pid) ||
      !parse_decimal(name.substr(separator + 1), millis)) {
    return std::nullopt;
  }
  return millis;
}

}  // namespace

// No second choice: a per-user folder that cannot be made is an error, not a
// reason to write elsewhere.
std::filesystem::path launch_runtime_root(const std::filesystem::path& app_dir) {
  const auto local = platform::get_env("LOCALAPPDATA");
  if (local && !local->empty()) {
    return platform::path_from_utf8(*local) / std::string(APP_STORAGE_DIR) / "runtime";
  }
  return app_dir / "runtime";
}

bool is_launch_token_name(std::string_view name) noexcept {
  return token_name_millis(name).has_value();
}

bool is_expired_launch_token_name(std::string_view name, std::int64_t now_unix_ms) noexcept {
  const std::optional<std::int64_t> millis = token_name_millis(name);
  // The name is taken just after expires_at: its time plus the lifetime is
  // never earlier than the record's own expiry.
  return millis && *millis + kTokenLifetimeSec * 1000 < now_unix_ms;
}

std::string make_launch_token() {
  const std::string encoded = encode_base64(secure_random_bytes(kTokenBytes));
  // URL-safe and without padding.
  std::string token;
  for (const char c : encoded) {
    if (c == '=') break;
    token += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return token;
}

LaunchAuth create_start_launch_auth(const std::filesystem::path& app_dir, Logger& logger) {
  const std::filesystem::path root = launch_runtime_root(app_dir);
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) throw OSError::from_error_code(error, platform::path_to_utf8(root));

  const std::string token = make_launch_token();
  using std::chrono::system_clock;
  const std::int64_t expires_at = static_cast<std::int64_t>(std::time(nullptr)) + kTokenLifetimeSec;
  const std::int64_t millis =
      std::chrono::floor<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::filesystem::path auth_path =
      root / ("start_launch_" + std::to_string(platform::current_process_id()) + "_" +
              std::to_string(millis) + ".json");

  JsonObject record = JsonObject::object();
  record["token"] = token;
  record["expires_at"] = expires_at;
  record["created_at_utc"] = utc_now_iso();
  record["source"] = "start.py";
  // The token lives for minutes and is removed after the start: no wait for the disk.
  save_json_file_atomic(auth_path, record, /*encrypt=*/true, Durability::kCached);

  logger.info("Launch auth file created: %s", auth_path);
  return LaunchAuth{token, auth_path};
}

}  // namespace orlamo
