/*
 * Turns environment variables and build values into one process-wide settings record, and provides
 * the text, number and time helpers that go with it. A read fills a fresh local record through the
 * env helpers, which trim, apply the built-in values and reject malformed integers; only a
 * finished record is put into the shared storage. The accessor reads on demand when the storage is
 * still empty, so an explicit init fixes the moment of reading or repeats it.
 */
#include "config/settings.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

#include "platform/errors.h"
#include "text/quoted_literal.h"
#include "config/state_key.h"
#include "text/text.h"
#include "platform/this_process.h"

namespace orlamo {
namespace {

constexpr std::string_view kDefaultMetadataPath = "/api/client/bootstrap/latest";
constexpr std::int64_t kBytesPerMegabyte = 1048576;

// The value of a variable that is set and not empty.
std::optional<std::string> non_empty_env(const std::string& name) {
  std::optional<std::string> value = platform::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A variable holding only blanks counts as set and gives empty text here, while env_integer falls
// back to its built-in number for it.
std::string env_text(const std::string& name, std::string_view built_in) {
  return trim(non_empty_env(name).value_or(std::string(built_in)));
}

std::int64_t env_integer(const std::string& name, std::int64_t built_in) {
  const std::optional<std::string> value = non_empty_env(name);
  if (!value || trim(*value).empty()) return built_in;
  // The untrimmed text goes to the parser, which trims for itself, and the error below can quote
  // the variable exactly as it was set.
  const std::optional<std::int64_t> number = parse_decimal_integer(*value);
  if (!number) {
    throw ValueError("invalid integer in " + name + ": " + quoted_literal(*value) +
                     " (a decimal integer is expected)");
  }
  return *number;
}

StartupSettings read_startup_settings() {
  StartupSettings s;
  s.DEFAULT_SERVER_BASE_URL = env_text("TRESKAPP_SERVER_BASE_URL", ORLAMO_SERVER_BASE_URL);
  s.DEFAULT_METADATA_PATH = env_text("TRESKAPP_BOOTSTRAP_METADATA_PATH", kDefaultMetadataPath);
  s.DEFAULT_APP_EXE_NAME = env_text("TRESKAPP_APP_EXE_NAME", "Tresk.exe");
  s.DEFAULT_STATE_FILE_NAME = env_text("TRESKAPP_START_STATE_FILE", "start_state.json");
  s.DEFAULT_VERSION_FILE_NAME = env_text("TRESKAPP_START_VERSION_FILE", "Tresk.version");
  s.DEFAULT_TIMEOUT_SEC = env_integer("TRESKAPP_START_TIMEOUT_SEC", 12);
  s.DEFAULT_MAX_DOWNLOAD_MB = env_integer("TRESKAPP_START_MAX_DOWNLOAD_MB", 2048);
  // The limit is used in bytes; a count of units whose byte count cannot be
  // held is rejected here rather than wrapped later.
  if (!megabytes_to_bytes(s.DEFAULT_MAX_DOWNLOAD_MB)) {
    // The record holds only the parsed number, so the variable is read again to quote its text.
    // The built-in 2048 fits, so only a set variable leads here.
    throw ValueError(
        "invalid integer in TRESKAPP_START_MAX_DOWNLOAD_MB: " +
        quoted_literal(platform::get_env("TRESKAPP_START_MAX_DOWNLOAD_MB").value_or("")) +
        " (the size in bytes does not fit in 64 bits)");
  }
  s.DEFAULT_REQUIRE_HTTPS = detail::env_flag("TRESKAPP_REQUIRE_HTTPS", "1");
  s.DEFAULT_REQUIRE_SIGNATURE = detail::env_flag("TRESKAPP_REQUIRE_UPDATE_SIGNATURE", "0");
  s.DEFAULT_ALLOW_CROSS_HOST = detail::env_flag("TRESKAPP_ALLOW_CROSS_HOST_UPDATE", "0");
  s.DEFAULT_UPDATE_PUBKEY_PEM = env_text("TRESKAPP_UPDATE_PUBKEY_PEM", "");
  s.DEFAULT_LOG_LEVEL = to_upper_ascii(env_text("TRESKAPP_START_LOG_LEVEL", "INFO"));
  s.DEFAULT_LOG_CONSOLE = detail::env_flag("TRESKAPP_START_LOG_CONSOLE", "0");
  s.DEFAULT_ENABLE_LOGS = detail::env_flag("TRESKAPP_START_ENABLE_LOGS", "0");
  s.DEFAULT_SHOW_UI = detail::env_flag("TRESKAPP_START_SHOW_UI", "1");
  s.DEFAULT_WAIT_APP_READY_SEC = env_integer("TRESKAPP_START_WAIT_APP_READY_SEC", 15);
  s.DEFAULT_REDOWNLOAD_RETRIES = env_integer("TRESKAPP_START_REDOWNLOAD_RETRIES", 2);
  s.DEFAULT_STRICT_UPDATE = detail::env_flag("TRESKAPP_START_STRICT_UPDATE", "0");
  s.DEFAULT_ENFORCE_START_LAUNCH = detail::env_flag("TRESKAPP_ENFORCE_START_LAUNCH", "1");
  s.DEFAULT_7Z_PATH = env_text("TRESKAPP_7Z_PATH", "");

  s.HIDDEN_DIAG_UNLOCK_FLAG = ORLAMO_DIAG_UNLOCK_FLAG;
  // Throws ValueError for key text that cannot be decoded, which ends the whole read just as a
  // malformed integer does.
  s.LOCAL_STATE_KEY = derive_local_state_key(ORLAMO_LOCAL_STATE_KEY_B64);

  // Kept as one unsplit text; the built-in value holds two paths joined by a comma.
  s.DEFAULT_DOWNLOAD_FALLBACK_PATHS_RAW =
      env_text("TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS",
               "/api/client/bootstrap/download,/download/client/windows/latest");
  return s;
}

// An empty optional means that no read has succeeded yet.
std::optional<StartupSettings>& settings_storage() {
  static std::optional<StartupSettings> settings;
  return settings;
}

}  // namespace

// The read finishes before the assignment, so a throw leaves the earlier settings in place. A
// repeated call assigns into the same record, and references already handed out then show the new
// values.
void init_startup_settings() { settings_storage() = read_startup_settings(); }

const StartupSettings& startup_settings() {
  std::optional<StartupSettings>& settings = settings_storage();
  // If the read throws, the storage stays empty and the next call tries again.
  if (!settings) settings = read_startup_settings();
  return *settings;
}

bool detail::env_flag(const std::string& name, std::string_view default_text) {
  // Uses get_env rather than non_empty_env so that an empty variable overrides the default: an
  // empty TRESKAPP_START_SHOW_UI turns off a flag whose default is "1".
  const std::string value = platform::get_env(name).value_or(std::string(default_text));
  const std::string word = to_lower_ascii(trim(value));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

std::string normalize_base_url(std::string_view raw) {
  std::string url = trim(raw);
  const std::size_t end = url.find_last_not_of('/');
  url.erase(end == std::string::npos ? 0 : end + 1);
  return url;
}

std::string normalize_metadata_path(std::string_view raw) {
  std::string path = trim(raw);
  if (path.empty()) return std::string(kDefaultMetadataPath);
  if (path.starts_with("http://") || path.starts_with("https://")) return path;
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}

std::string utc_now_iso() {
  const std::tm t = platform::utc_time(std::time(nullptr));
  // Six int fields of at most 11 characters, six separators and the terminator need 73 bytes, so
  // no field value can truncate the text.
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
  const std::string trimmed = trim(text);
  // A view into the local trimmed copy, which has to outlive it.
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches empty text and a lone sign, which would otherwise come out as 0.
  if (digits.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that INT64_MIN is reachable.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude never passes the limit. With 922337203685477580
    // so far and no minus sign, a next digit 7 is accepted, but 8 lowers the bound to
    // 922337203685477579 and is refused; after a minus sign 8 still fits.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // A magnitude of 2^63 has no positive signed counterpart to negate, so the minimum is returned
  // directly.
  return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> megabytes_to_bytes(std::int64_t megabytes) {
  // Dividing the limits first keeps the multiplication below from overflowing: 8796093022207 units
  // is the largest count accepted, and 8796093022208 would be exactly 2^63 bytes.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / kBytesPerMegabyte;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / kBytesPerMegabyte;
  if (megabytes > kMax || megabytes < kMin) return std::nullopt;
  return megabytes * kBytesPerMegabyte;
}

}  // namespace orlamo
