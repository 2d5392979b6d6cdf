/*
 * Drives a scripted HTTP or HTTPS server over a line channel and reads back the requests it
 * received. The constructor must first take the greeting line that carries the port; after that
 * every exchange is one JSON line out and one JSON line back through command(). expect() and
 * always() differ just in the repeat count they hand to route(). verify() turns unexpected
 * requests and unmet expectations into test failures, and the destructor runs it when
 * verify_on_exit_ is set.
 */
#include "support/test_server.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/utf8_path.h"
#include "text/text.h"

namespace orlamo::test {
namespace {

// Bodies cross the JSON pipe as hexadecimal text.
std::string hex_encode(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from giving a negative index; byte 0xAF becomes
  // "af".
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reverses hex_encode() and expects its lower-case digits: "4a" gives 4 * 16 + 10 = 74, the letter
// J. A lone last digit is ignored.
std::string hex_decode(std::string_view text) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  }
  return out;
}

// Optional settings are written just when they are set, so an absent key leaves the choice to the
// server.
nlohmann::json response_json(const ScriptedResponse& r) {
  nlohmann::json out = nlohmann::json::object();
  if (!r.redirect_to.empty()) {
    out["redirect"] = r.redirect_to;
    // A redirect whose status was left at 200 goes out as 302; another status, such as 307, is
    // kept.
    out["status"] = r.status == 200 ? 302 : r.status;
  } else {
    out["status"] = r.status;
  }
  if (r.reason) out["reason"] = *r.reason;
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  out["headers"] = headers;
  // One body source is sent: a file wins over a generated size, and that over the literal body,
  // which may be empty.
  if (!r.body_file.empty()) {
    out["body_file"] = platform::path_to_utf8(r.body_file);
  } else if (r.generated_size) {
    out["body_size"] = *r.generated_size;
  } else {
    out["body_hex"] = hex_encode(r.body);
  }
  if (r.delay_sec > 0) out["delay_sec"] = r.delay_sec;
  if (r.pause_after) {
    out["pause_after"] = *r.pause_after;
    out["pause_sec"] = r.pause_sec;
  }
  if (r.endless) out["endless"] = true;
  if (r.trickle_bytes) {
    out["trickle_bytes"] = *r.trickle_bytes;
    out["trickle_sec"] = r.trickle_sec;
  }
  if (r.reset_after) out["reset_after"] = *r.reset_after;
  if (!r.content_length) out["content_length"] = false;
  if (r.chunked) out["chunked"] = true;
  if (r.endless_head != ScriptedResponse::EndlessHead::kNone) {
    out["endless_head"] = r.endless_head == ScriptedResponse::EndlessHead::kHeaderLines
                              ? "header_lines"
                              : "interim_answers";
    out["endless_head_sec"] = r.endless_head_sec;
  }
  // 0 comes from always(); expect() sends at least 1.
  out["times"] = r.times;
  return out;
}

}  // namespace

ScriptedResponse ScriptedResponse::text(std::string body, std::string content_type) {
  ScriptedResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedResponse ScriptedResponse::status_only(int status, std::optional<std::string> reason) {
  ScriptedResponse r;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// Names compare without regard to ASCII case; of repeated headers the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted) return value;
  }
  return std::nullopt;
}

TestUpdateServer::TestUpdateServer(std::optional<TlsFiles> tls)
    : channel_(std::make_unique<ServerChannel>(tls)), tls_(tls.has_value()) {
  // A missing greeting, invalid JSON or an absent port all end as one runtime_error. Failure to
  // start the channel happens before this block and passes through unchanged.
  try {
    const auto hello = nlohmann::json::parse(channel_->read_line());
    port_ = hello.at("port").get<int>();
  } catch (const std::exception& e) {
    channel_.reset();
    throw std::runtime_error(std::string("test update server did not start: ") + e.what());
  }
}

// The channel is a member, so it is still open while verify() talks to the server.
TestUpdateServer::~TestUpdateServer() {
  if (verify_on_exit_ && channel_) verify();
}

std::string TestUpdateServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestUpdateServer::url(std::string_view path) const {
  return base_url() + std::string(path);
}

// Reaches the same port as url() under another host name, for tests where the name matters.
std::string TestUpdateServer::localhost_url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         std::string(path);
}

void TestUpdateServer::expect(std::string_view method, std::string_view path,
                              ScriptedResponse response) {
  // 0 is the mark of always(), so a count of zero or less becomes one request.
  if (response.times <= 0) response.times = 1;
  route(method, path, response);
}

void TestUpdateServer::always(std::string_view method, std::string_view path,
                              ScriptedResponse response) {
  response.times = 0;
  route(method, path, response);
}

void TestUpdateServer::route(std::string_view method, std::string_view path,
                             const ScriptedResponse& response) {
  const auto reply = command({{"op", "route"},
                              {"method", std::string(method)},
                              {"path", std::string(path)},
                              {"response", response_json(response)}});
  // A reply without "ok" counts as a refusal too.
  if (!reply.value("ok", false)) throw std::runtime_error("route refused: " + reply.dump());
}

std::vector<RecordedRequest> TestUpdateServer::requests() {
  std::vector<RecordedRequest> out;
  const auto reply = command({{"op", "requests"}});
  for (const auto& item : reply.at("requests")) {
    RecordedRequest r;
    r.method = item.at("method").get<std::string>();
    r.path = item.at("path").get<std::string>();
    for (const auto& h : item.at("headers")) {
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    r.body = hex_decode(item.at("body_hex").get<std::string>());
    r.unexpected = item.at("unexpected").get<bool>();
    out.push_back(std::move(r));
  }
  return out;
}

// Compares without the query: "/a?x=1" is found by "/a". A `path` that itself holds a question
// mark matches nothing.
std::vector<RecordedRequest> TestUpdateServer::requests_for(std::string_view path) {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (std::string_view(r.path).substr(0, r.path.find('?')) == path) out.push_back(std::move(r));
  }
  return out;
}

// ADD_FAILURE does not stop the test, so one call reports all the problems it finds. Both
// questions go to the server, which must still be running.
void TestUpdateServer::verify() {
  for (const auto& r : requests()) {
    if (r.unexpected) ADD_FAILURE() << "unexpected request to the test server: " << r.method << " " << r.path;
  }
  const auto reply = command({{"op", "pending"}});
  for (const auto& p : reply.at("pending")) {
    ADD_FAILURE() << "the test server still expects " << p.at("missing").get<int>()
                  << " request(s): " << p.at("method").get<std::string>() << " "
                  << p.at("path").get<std::string>();
  }
}

// Byte i has the value i % 251, so byte 250 is 250 and byte 251 starts again at 0. `count` must
// not be negative, because it becomes an unsigned size.
std::string TestUpdateServer::generated_bytes(std::int64_t count) {
  std::string out(static_cast<std::size_t>(count), '\0');
  for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(i % 251);
  return out;
}

// dump() without indentation escapes line feeds inside strings, so a request always fits on one
// line. The reply must be read before the next command is sent, or answers would be matched to the
// wrong request.
nlohmann::json TestUpdateServer::command(const nlohmann::json& request) {
  channel_->write_line(request.dump());
  return nlohmann::json::parse(channel_->read_line());
}

}  // namespace orlamo::test
