#include "server/metadata_request.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "config/settings.h"
#include "platform/errors.h"
#include "records/json_reader.h"
#include "server/http_client.h"
#include "server/url_rules.h"
#include "text/text.h"

namespace orlamo {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort the logged duration.
std::int64_t elapsed_ms(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// The whole body; an answer longer than the cap fails rather than filling memory.
std::string read_capped(HttpResponse& response) {
  std::string body;
  std::string chunk;
  for (;;) {
    response.read_into(chunk);
    if (chunk.empty()) return body;
    // Checked before appending, so the body itself never grows past the cap: exactly 262144 bytes
    // pass, one more throws.
    if (static_cast<std::int64_t>(body.size() + chunk.size()) > kMaxMetadataBytes) {
      throw RuntimeError("Metadata payload exceeds limit: " + std::to_string(kMaxMetadataBytes) +
                         " bytes");
    }
    body += chunk;
  }
}

// Sorted for the log line only; the payload keeps its own key order.
std::string sorted_keys(const JsonObject& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  // Byte order of UTF-8 is code-point order.
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const auto& key : keys) {
    if (!joined.empty()) joined += ",";
    joined += key;
  }
  return joined;
}

}  // namespace

JsonObject parse_metadata_body(const std::string& body) {
  // Invalid bytes are replaced before parsing, so a damaged string value does not by itself make
  // the whole answer unusable.
  JsonObject payload = parse_json_text(utf8_replace_invalid(body));
  if (!payload.is_object()) throw ValueError("Metadata payload is not a JSON object");
  return payload;
}

JsonObject request_json(const std::string& url, std::int64_t timeout_sec, Logger& logger) {
  const auto started = Clock::now();
  const std::string log_url = safe_url_for_log(url);
  logger.info("HTTP GET metadata started url=%s timeout_sec=%s", log_url, timeout_sec);

  HttpRequest request;
  request.url = url;
  request.timeout_sec = timeout_sec;
  request.total_timeout_sec = exchange_deadline_seconds(timeout_sec);
  request.headers = {{"Accept", "application/json"},
                     {"User-Agent", std::string(APP_USER_AGENT)},
                     {"Cache-Control", "no-cache"}};

  std::string body;
  try {
    HttpResponse response = HttpResponse::open(request);
    const long status = response.status();
    const std::string content_type = response.header("Content-Type");
    const std::string content_length = response.header("Content-Length");
    body = read_capped(response);
    response.close();
    logger.info(
        "HTTP GET metadata finished status=%s bytes=%s elapsed_ms=%s content_type=%s "
        "content_length=%s",
        status, body.size(), elapsed_ms(started), or_dash(content_type), or_dash(content_length));
  } catch (const Error& failure) {
    logger.error_with_trace(failure, "HTTP GET metadata failed after %sms url=%s",
                            elapsed_ms(started), log_url);
    throw;
  } catch (...) {
    const ErrorPtr failure = capture_current_error();
    logger.error_with_trace(*failure, "HTTP GET metadata failed after %sms url=%s",
                            elapsed_ms(started), log_url);
    throw;
  }

  JsonObject payload = parse_metadata_body(body);
  logger.info("Metadata JSON parsed keys=%s", sorted_keys(payload));
  return payload;
}

}  // namespace orlamo
