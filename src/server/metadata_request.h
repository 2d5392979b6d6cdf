// The two short exchanges with the update server: the release metadata GET
// and the best-effort issue report POST.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/files.h"
#include "log/log.h"

namespace orlamo {

// The largest metadata answer read; a longer one fails instead of filling
// memory. Real answers are a few kilobytes, while a parsed document can cost
// some 45 times its text (deeply nested lists) and the release record copies
// the release: 256 KiB keeps a whole run under 64 MiB.
inline constexpr std::int64_t kMaxMetadataBytes = 256 * 1024;

// GETs `url` (unchanged) and returns its JSON object, keys in answer order.
// The whole exchange ends with DeadlineError (a TimeoutError) after
// exchange_deadline_seconds(timeout_sec): a few kilobytes need seconds even on
// a poor line, and a server that trickles its answer cannot hold the start
// back for ever.
// Throws the HTTP client's errors (logged as "HTTP GET metadata failed ..."),
// ValueError for a body that is not JSON (a leading byte-order mark included)
// and ValueError "Metadata payload is not a JSON object" for any other value.
JsonObject request_json(const std::string& url, std::int64_t timeout_sec, Logger& logger);

// The JSON object of a metadata answer's body, malformed UTF-8 replaced first.
// Throws ValueError as request_json does for a body that is not a JSON object.
JsonObject parse_metadata_body(const std::string& body);

// The issue report's parameters, passed by name.
struct IssueReportParams {
  std::string base_url;               // the configured server base URL
  std::string event;                  // "" when absent
  std::string message;                // "" when absent
  std::optional<JsonObject> context;  // details in the caller's order, or none
  std::int64_t timeout_sec = 0;       // socket time-out; at least 3 s is used
  Logger& logger;
};

// POSTs an IssueReport to "api/client/errors" below the base URL. An empty
// base URL sends nothing. The whole exchange is bound by
// exchange_deadline_seconds() of its socket time-out: a report is best effort
// and must not hold the run back. Never fails: a failed report, one cut at
// that bound included, is one DEBUG line.
void report_client_issue(const IssueReportParams& params) noexcept;

// The IssueReport body: one line of JSON with ", " and ": " separators,
// non-ASCII characters as they are, members event, message, source, context.
std::string issue_report_body(const std::string& event, const std::string& message,
                              const std::optional<JsonObject>& context);

}  // namespace orlamo
