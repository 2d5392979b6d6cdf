/*
 * Builds download and metadata URLs from a base URL and a reference, then tests or shortens the
 * results. Most paths meet in resolve_download_url, which parses both texts, resolves one against
 * the other and returns plain text. The public-host rewrite takes that text apart again and puts
 * it back together on the base's authority, and the candidate list compares such texts to drop
 * repeats. The policy check stands apart and expects a finished URL, so it belongs after
 * resolution.
 */
#include "server/url_rules.h"

#include <algorithm>
#include <array>

#include "platform/errors.h"
#include "config/settings.h"
#include "text/text.h"
#include "server/uri.h"

namespace orlamo {

namespace {

// Lower case and without brackets, to match the lower-cased Uri::host(), which gives "::1" for
// "[::1]".
constexpr std::array<std::string_view, 4> kLocalHosts = {"localhost", "127.0.0.1", "0.0.0.0",
                                                         "::1"};
constexpr std::string_view kDefaultRewrittenPath = "/api/client/bootstrap/download";

// Resolving against "<base>/" keeps a relative path below the base URL's path.
Uri join_base(std::string_view base_url) {
  std::string join(base_url);
  join += '/';
  return Uri::parse(join);
}

void append_query_and_fragment(std::string& out, const Uri& uri) {
  // Tests presence, not content, so the bare "?" of "a?" survives the rewrite.
  if (const auto query = uri.query()) {
    out += '?';
    out += *query;
  }
  if (const auto fragment = uri.fragment()) {
    out += '#';
    out += *fragment;
  }
}

}  // namespace

std::string safe_url_for_log(std::optional<std::string_view> url) {
  const Uri uri = Uri::parse(trim(url.value_or(std::string_view())));
  std::string out;
  if (!uri.scheme().empty()) {
    out += uri.scheme();
    out += ':';
  }
  if (uri.has_authority()) {
    std::string_view authority = uri.authority();
    // Cutting after the last "@" leaves host and port: "u:p@h:80" is logged as "h:80".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    out += "//";
    out += authority;
  }
  out += uri.path();
  // "/a?k=v" becomes "/a?...", while "/a?" becomes "/a".
  if (const auto query = uri.query(); query && !query->empty()) out += "?...";
  return out;
}

std::string resolve_metadata_url(std::string_view base_url, std::string_view metadata_path) {
  if (metadata_path.starts_with("http://") || metadata_path.starts_with("https://")) {
    return std::string(metadata_path);
  }
  // A leading "//" must not be taken as an authority: the path stays below the base.
  const auto first = metadata_path.find_first_not_of('/');
  // A path of slashes alone becomes empty and resolves to the base with its "/". npos must not
  // reach remove_prefix, which may not cut more than the view holds.
  metadata_path.remove_prefix(first == std::string_view::npos ? metadata_path.size() : first);
  return resolve_download_url(base_url, metadata_path);
}

std::string resolve_download_url(std::string_view base_url,
                                 std::optional<std::string_view> download_url) {
  const Uri base = join_base(base_url);
  const Uri reference = Uri::parse(trim(download_url.value_or(std::string_view())));
  return reference.resolve(base).to_string();
}

std::string normalize_download_url_for_public_host(std::string_view base_url,
                                                   std::string_view download_url) {
  std::string resolved = resolve_download_url(base_url, download_url);
  const Uri uri = Uri::parse(resolved);
  const std::string host = to_lower_ascii(trim(uri.host()));
  if (std::find(kLocalHosts.begin(), kLocalHosts.end(), host) == kLocalHosts.end()) {
    return resolved;
  }
  const Uri base = Uri::parse(base_url);
  std::string out;
  if (!base.scheme().empty()) {
    out += base.scheme();
    out += ':';
  }
  const std::string_view path = uri.path().empty() ? kDefaultRewrittenPath : uri.path();
  // Without an authority a path starting with "//" would read as one, naming a
  // host that neither URL named: an empty authority keeps it a path.
  if (base.has_authority() || path.starts_with("//")) {
    out += "//";
    out += base.authority();
  }
  out += path;
  append_query_and_fragment(out, uri);
  return out;
}

std::vector<std::string> detail::split_csv_values(std::optional<std::string_view> raw) {
  std::vector<std::string> values;
  std::string_view rest = raw.value_or(std::string_view());
  while (true) {
    const auto comma = rest.find(',');
    // Without a comma, substr takes all that is left, so the last piece is stored before the loop
    // ends: "a, ,b," gives "a" and "b".
    std::string piece = trim(rest.substr(0, comma));
    if (!piece.empty()) values.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return values;
}

std::vector<std::string> build_download_candidates(std::string_view base_url,
                                                   std::string_view primary_download_url,
                                                   std::string_view fallback_paths_raw) {
  // The primary URL goes in as given, unresolved, so a fallback counts as its repeat only when the
  // resolved text is identical.
  std::vector<std::string> candidates{std::string(primary_download_url)};
  for (const auto& entry : detail::split_csv_values(fallback_paths_raw)) {
    std::string candidate = resolve_download_url(base_url, entry);
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

std::vector<std::string> build_download_candidates(std::string_view base_url,
                                                   std::string_view primary_download_url) {
  return build_download_candidates(base_url, primary_download_url,
                                   startup_settings().DEFAULT_DOWNLOAD_FALLBACK_PATHS_RAW);
}

bool same_netloc(std::string_view url_a, std::string_view url_b) {
  const Uri a = Uri::parse(url_a);
  const Uri b = Uri::parse(url_b);
  // Ports are compared as text: "h" and "h:443" differ.
  return to_lower_ascii(a.authority()) == to_lower_ascii(b.authority());
}

void validate_url_policy(std::string_view url, const UrlPolicy& policy) {
  const Uri uri = Uri::parse(url);
  // A relative URL has an empty scheme and fails here too.
  if (policy.require_https && uri.scheme() != "https") {
    throw RuntimeError("Insecure update URL scheme is not allowed: '" + std::string(uri.scheme()) +
                       "'");
  }
  if (!policy.allow_cross_host && !same_netloc(url, policy.base_url)) {
    throw RuntimeError("Cross-host update URL is not allowed by policy");
  }
}

}  // namespace orlamo
