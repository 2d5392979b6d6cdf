#include "launch/launch_token.h"

#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/errors.h"
#include "records/files.h"
#include "records/random_names.h"
#include "config/settings.h"
#include "platform/this_process.h"
#include "platform/utf8_path.h"

namespace orlamo {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::int64_t kTokenLifetimeSec = 180;

// The per-user runtime folder, or "runtime" in the application folder when
// LOCALAPPDATA is unset or empty. No second choice: a per-user folder that
// cannot be made is an error, not a reason to write elsewhere.
std::filesystem::path runtime_root(const std::filesystem::path& app_dir) {
  const auto local = platform::get_env("LOCALAPPDATA");
  if (local && !local->empty()) {
    return platform::path_from_utf8(*local) / std::string(APP_STORAGE_DIR) / "runtime";
  }
  return app_dir / "runtime";
}

}  // namespace

std::string make_launch_token() {
  const std::string raw = secure_random_bytes(kTokenBytes);
  unsigned char encoded[4 * ((kTokenBytes + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(raw.data()),
                                     static_cast<int>(raw.size()));
  std::string token;
  for (int i = 0; i < length; ++i) {
    const char c = static_cast<char>(encoded[i]);
    if (c == '=') break;
    token += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return token;
}

LaunchAuth create_start_launch_auth(const std::filesystem::path& app_dir, Logger& logger) {
  const std::filesystem::path root = runtime_root(app_dir);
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
  save_json_file_atomic(auth_path, record, /*encrypt=*/true);

  logger.info("Launch auth file created: %s", auth_path);
  return LaunchAuth{token, auth_path};
}

}  // namespace orlamo
