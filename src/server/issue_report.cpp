#include <algorithm>
#include <exception>

#include "platform/errors.h"
#include "config/settings.h"
#include "server/http_client.h"
#include "server/metadata_request.h"
#include "server/uri.h"
#include "server/url_rules.h"

namespace orlamo {
namespace {

constexpr std::int64_t kMinIssueTimeoutSec = 3;

// One-line JSON with ", " and ": " between items; texts escaped as the JSON
// writer does (non-ASCII kept, invalid UTF-8 replaced).
void write_one_line(const JsonObject& value, std::string& out) {
  // dump() without indentation puts no spaces after its separators, so containers are written here
  // by recursion and only keys and scalars go through dump(). An object with "a" holding 1 and 2
  // comes out as {"a": [1, 2]}.
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& item : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += JsonObject(item.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out += ": ";
      write_one_line(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write_one_line(element, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::string endpoint_url(const std::string& base) {
  return Uri::parse("api/client/errors").resolve(Uri::parse(base + "/")).to_string();
}

}  // namespace

std::string issue_report_body(const std::string& event, const std::string& message,
                              const std::optional<JsonObject>& context) {
  JsonObject report = JsonObject::object();
  report["event"] = event;
  report["message"] = message;
  report["source"] = "start.py";
  // A missing context, or one that is not an object, is sent as {}, so the member is present in
  // each report.
  report["context"] = context && context->is_object() ? *context : JsonObject::object();
  std::string out;
  write_one_line(report, out);
  return out;
}

void report_client_issue(const IssueReportParams& params) noexcept {
  try {
    const std::string base = normalize_base_url(params.base_url);
    if (base.empty()) return;
    try {
      const std::string url = endpoint_url(base);
      HttpRequest request;
      request.method = "POST";
      request.url = url;
      request.body = issue_report_body(params.event, params.message, params.context);
      request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                         {"Accept", "application/json"},
                         {"User-Agent", std::string(APP_USER_AGENT)}};
      request.timeout_sec = std::max(kMinIssueTimeoutSec, params.timeout_sec);
      request.total_timeout_sec = exchange_deadline_seconds(request.timeout_sec);

      HttpResponse response = HttpResponse::open(request);
      std::string discarded;
      do {
        response.read_into(discarded);
      } while (!discarded.empty());
      params.logger.info("Issue report sent event=%s status=%s url=%s", params.event,
                         response.status(), safe_url_for_log(url));
    } catch (const std::exception& failure) {
      params.logger.debug("Issue report failed event=%s err=%s", params.event,
                          std::string(failure.what()));
    }
  } catch (...) {
    // Reporting must never stop the caller.
  }
}

}  // namespace orlamo
