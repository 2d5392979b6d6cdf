// The one-time launch token handed to the application with the launch guard on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "log/log.h"

namespace orlamo {

// The token and the file that holds its record.
struct LaunchAuth {
  std::string token;               // 43 URL-safe base64 characters
  std::filesystem::path auth_path;  // the encrypted record file
};

// 32 secure random bytes as URL-safe base64 without "=" (43 characters).
// Throws RuntimeError when the random source fails.
std::string make_launch_token();

// Writes a fresh token's record {token, expires_at, created_at_utc, source} to
// "start_launch_<pid>_<ms>.json" in "runtime" under the per-user storage folder
// (under `app_dir` when LOCALAPPDATA is unset or empty), encrypted and
// atomically (without waiting for the disk: it is short-lived), and returns
// the token and the file's path. The caller deletes the file. Throws OSError
// when the folder cannot be created, and the writer's or random source's error
// otherwise; there is no fallback folder.
LaunchAuth create_start_launch_auth(const std::filesystem::path& app_dir, Logger& logger);

// The folder of the launch token files: "runtime" under the per-user storage
// folder, or under `app_dir` when LOCALAPPDATA is unset or empty.
std::filesystem::path launch_runtime_root(const std::filesystem::path& app_dir);

// Whether `name` is a launch token file name ("start_launch_<pid>_<ms>.json")
// whose token had expired by `now_unix_ms` (milliseconds since the epoch).
bool is_expired_launch_token_name(std::string_view name, std::int64_t now_unix_ms) noexcept;

// Whether `name` is a launch token file name of any age.
bool is_launch_token_name(std::string_view name) noexcept;

}  // namespace orlamo
