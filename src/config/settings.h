// Built-in defaults, environment settings, fixed values and the settings record.
//
// The environment is read once, at start-up (init_startup_settings); afterwards
// every value here is read-only for the rest of the process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlamo {

// Fixed values (not configurable).
inline constexpr std::string_view APP_BRAND = "Orlamo";
inline constexpr std::string_view APP_STORAGE_DIR = "OrlamoClient";
inline constexpr std::string_view APP_LOGGER_NAME = "orlamo.start";
inline constexpr std::string_view APP_USER_AGENT = "OrlamoStart/1.0";
inline constexpr std::string_view LOCAL_STATE_MAGIC = "ORLE1";

// The settings read from the environment at start-up, with the fixed values
// derived there (the hidden unlock flag and the state key come from the build).
struct StartupSettings {
  std::string DEFAULT_SERVER_BASE_URL;
  std::string DEFAULT_METADATA_PATH;
  std::string DEFAULT_APP_EXE_NAME;
  std::string DEFAULT_STATE_FILE_NAME;
  std::string DEFAULT_VERSION_FILE_NAME;
  std::int64_t DEFAULT_TIMEOUT_SEC = 0;
  std::int64_t DEFAULT_MAX_DOWNLOAD_MB = 0;
  bool DEFAULT_REQUIRE_HTTPS = false;
  bool DEFAULT_REQUIRE_SIGNATURE = false;
  bool DEFAULT_ALLOW_CROSS_HOST = false;
  std::string DEFAULT_UPDATE_PUBKEY_PEM;
  std::string DEFAULT_LOG_LEVEL;
  bool DEFAULT_LOG_CONSOLE = false;
  bool DEFAULT_ENABLE_LOGS = false;
  bool DEFAULT_SHOW_UI = false;
  std::int64_t DEFAULT_WAIT_APP_READY_SEC = 0;
  std::int64_t DEFAULT_REDOWNLOAD_RETRIES = 0;
  bool DEFAULT_STRICT_UPDATE = false;
  bool DEFAULT_ENFORCE_START_LAUNCH = false;
  std::string DEFAULT_7Z_PATH;
  std::string DEFAULT_DOWNLOAD_FALLBACK_PATHS_RAW;

  std::string HIDDEN_DIAG_UNLOCK_FLAG;
  // SHA-256 of the decoded key text; never logged, shown or written.
  std::array<unsigned char, 32> LOCAL_STATE_KEY{};
};

// Reads the environment into the process-wide settings (again, when called
// again: tests use that). Throws ValueError for a malformed integer variable or
// an undecodable key text; the process entry turns that into exit status 1.
void init_startup_settings();

// The process-wide settings; initialises them from the environment on first use.
const StartupSettings& startup_settings();

// The settings record of one run, built once by parse_cli and never changed.
struct LauncherConfig {
  std::string server_base_url;
  std::string metadata_path;
  std::string app_exe_name;
  std::string state_file_name;
  std::string version_file_name;
  std::int64_t timeout_sec;
  std::int64_t max_download_bytes;
  bool require_https;
  bool require_signature;
  bool allow_cross_host;
  std::string update_pubkey_pem;
  bool skip_update;
  std::string log_level;
  bool log_console;
  bool enable_logs;
  bool show_ui;
  std::int64_t wait_app_ready_sec;
  std::int64_t redownload_retries;
  bool strict_update;
  bool enforce_start_launch;
  std::string seven_zip_path;
};

namespace detail {
// True when the variable, or `default_text` when it is unset, reads as
// "1", "true", "yes" or "on" (trimmed, any case). Set but empty is false.
bool env_flag(const std::string& name, std::string_view default_text = "0");
}  // namespace detail

// Trimmed, every trailing "/" removed; never fails.
std::string normalize_base_url(std::string_view raw);

// Trimmed; empty gives "/api/client/bootstrap/latest"; a full http(s) URL
// stays; otherwise one leading "/" is ensured. Never fails.
std::string normalize_metadata_path(std::string_view raw);

// The current UTC time as "2026-03-02T09:05:07Z" (whole seconds).
std::string utc_now_iso();

// A decimal integer after trimming: an optional "+" or "-", then ASCII digits
// (leading zeros allowed). Nullopt for any other text and outside 64 bits.
std::optional<std::int64_t> parse_decimal_integer(std::string_view text);

// The number of bytes in `megabytes` units of 1048576, or nullopt when the
// product does not fit in 64 bits.
std::optional<std::int64_t> megabytes_to_bytes(std::int64_t megabytes);

}  // namespace orlamo
