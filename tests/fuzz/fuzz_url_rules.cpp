// The URL rules on any base URL, URL and fallback list (the input's first three
// lines): texts the URL parser rejects fail with ValueError and nothing else,
// and the results keep the rules' promises.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "server/url_rules.h"

namespace {

using orlamo::fuzz::check;

// The result of `rule`, or nullopt when the URL parser rejected a text.
template <class Rule>
auto unless_unparsable(Rule rule) -> std::optional<decltype(rule())> {
  try {
    return rule();
  } catch (const orlamo::ValueError&) {
    return std::nullopt;
  }
}

void check_log_form(std::string_view url) {
  const auto safe = unless_unparsable([&] { return orlamo::safe_url_for_log(url); });
  if (!safe) return;
  check(safe->find('#') == std::string::npos, "the log form has no fragment");
  // From the first "?" to the end only "?..." may stand: "/p?a=1" may be shown as "/p?..." but not
  // with "a=1" in it.
  const std::size_t query = safe->find('?');
  check(query == std::string::npos || safe->substr(query) == "?...",
        "the log form keeps no query text");
  const auto again = unless_unparsable([&] { return orlamo::safe_url_for_log(*safe); });
  // Both sides are optionals, so a log form that no longer parses compares unequal and fails too.
  check(again == safe, "the log form of a log form is itself");
}

void check_resolution(const std::string& base, const std::string& url) {
  const auto resolved = unless_unparsable([&] { return orlamo::resolve_download_url(base, url); });
  const auto moved =
      unless_unparsable([&] { return orlamo::normalize_download_url_for_public_host(base, url); });
  // Only one direction is required: the rewrite may reject a pair that resolution accepts, but not
  // the reverse.
  check(resolved.has_value() || !moved.has_value(), "the rewrite parses no less than resolution");
  if (resolved && moved && *moved != *resolved) {
    check(orlamo::same_netloc(*moved, base), "a rewritten URL has the base URL's authority");
  }
  const auto below = unless_unparsable(
      [&] { return orlamo::resolve_download_url(base, std::string_view("files/app.exe")); });
  if (below) check(orlamo::same_netloc(*below, base), "a relative path keeps the authority");
  // The result is dropped; the call only shows that no exception but ValueError escapes.
  unless_unparsable([&] { return orlamo::resolve_metadata_url(base, url); });
}

void check_candidates(const std::string& base, const std::string& url, const std::string& raw) {
  const std::vector<std::string> pieces = orlamo::detail::split_csv_values(raw);
  for (const std::string& piece : pieces) {
    check(!piece.empty() && piece.find(',') == std::string::npos, "a CSV piece is one value");
  }
  const auto candidates =
      unless_unparsable([&] { return orlamo::build_download_candidates(base, url, raw); });
  if (!candidates) return;
  check(!candidates->empty() && candidates->front() == url, "the primary URL comes first");
  // Two pieces allow at most three candidates; fewer are fine, as a repeated one must be listed
  // once.
  check(candidates->size() <= pieces.size() + 1, "at most one candidate per fallback");
  // Sorting puts equal entries side by side, which is all that adjacent_find can see.
  std::vector<std::string> sorted = *candidates;
  std::sort(sorted.begin(), sorted.end());
  check(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
        "no candidate is listed twice");
}

void check_policy(const std::string& base, const std::string& url) {
  // With HTTPS required and other hosts barred, a RuntimeError is an accepted refusal and is
  // swallowed.
  unless_unparsable([&] {
    try {
      orlamo::validate_url_policy(
          url, {.base_url = base, .require_https = true, .allow_cross_host = false});
    } catch (const orlamo::RuntimeError&) {
    }
    // unless_unparsable wraps the result in an optional, which cannot hold void, so the lambda
    // returns a dummy value.
    return 0;
  });
  // With both rules relaxed nothing catches RuntimeError, so one thrown here ends the run.
  unless_unparsable([&] {
    orlamo::validate_url_policy(
        url, {.base_url = base, .require_https = false, .allow_cross_host = true});
    return 0;
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orlamo::fuzz::init_settings_or_die();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines = orlamo::fuzz::split(orlamo::fuzz::as_text(data, size), '\n');
  // Missing lines become empty strings, so indexes 0 to 2 are valid: an input without a line break
  // gives one line and two empty ones. Lines past the third are kept but not read.
  lines.resize(std::max<std::size_t>(lines.size(), 3));
  std::string base = orlamo::normalize_base_url(lines[0]);
  // A base that normalises to nothing is replaced, so the later checks still have an authority to
  // compare with.
  if (base.empty()) base = "https://example.com";
  const std::string& url = lines[1];

  check_log_form(url);
  check_log_form(base);
  check_resolution(base, url);
  check_candidates(base, url, lines[2]);
  check_policy(base, url);
  return 0;
}
