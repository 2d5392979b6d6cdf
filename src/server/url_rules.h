// The launcher's URL rules: metadata and download URLs formed from the server
// base URL, the public-host rewrite, the download candidates, the URL policy
// and the log-safe form. Pure functions: no state, no logging, no I/O.
//
// `base_url` is always the normalised server base URL (trimmed, no trailing
// "/", never empty). A text the URL parser rejects makes the operation that
// parses it throw ValueError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlamo {

// The form in which every URL is logged: scheme, authority without user
// information, and path; a non-empty query becomes "?...", the fragment is
// dropped. Absent or blank gives empty text.
std::string safe_url_for_log(std::optional<std::string_view> url);

// `metadata_path` unchanged when it starts with "http://" or "https://";
// otherwise resolved below the base URL's path (leading "/" removed first).
std::string resolve_metadata_url(std::string_view base_url, std::string_view metadata_path);

// `download_url` (trimmed; absent is empty) resolved as a reference against the
// base URL followed by one "/".
std::string resolve_download_url(std::string_view base_url,
                                 std::optional<std::string_view> download_url);

// resolve_download_url, then a URL naming a local host (localhost, 127.0.0.1,
// 0.0.0.0, ::1) is moved onto the base URL's scheme and authority; an empty
// path becomes "/api/client/bootstrap/download".
std::string normalize_download_url_for_public_host(std::string_view base_url,
                                                   std::string_view download_url);

namespace detail {
// `raw` split at ",", pieces trimmed, empty ones dropped, order and duplicates
// kept. Never fails.
std::vector<std::string> split_csv_values(std::optional<std::string_view> raw);
}  // namespace detail

// The primary URL first, then each fallback path of `fallback_paths_raw`
// (comma-separated) resolved against the base URL, skipping texts already listed.
std::vector<std::string> build_download_candidates(std::string_view base_url,
                                                   std::string_view primary_download_url,
                                                   std::string_view fallback_paths_raw);
// The same with the start-up setting DEFAULT_DOWNLOAD_FALLBACK_PATHS_RAW.
std::vector<std::string> build_download_candidates(std::string_view base_url,
                                                   std::string_view primary_download_url);

// Whether both URLs have the same authority as written (user information, host
// and port), compared lower-cased.
bool same_netloc(std::string_view url_a, std::string_view url_b);

// The named parameters of validate_url_policy; give all three by name:
// validate_url_policy(url, {.base_url = b, .require_https = h, .allow_cross_host = c}).
struct UrlPolicy {
  std::string base_url;
  bool require_https;
  bool allow_cross_host;
};

// Returns when `url` satisfies the policy; throws RuntimeError
// "Insecure update URL scheme is not allowed: '<scheme>'" or
// "Cross-host update URL is not allowed by policy".
void validate_url_policy(std::string_view url, const UrlPolicy& policy);

}  // namespace orlamo
