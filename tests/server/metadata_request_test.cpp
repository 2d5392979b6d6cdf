/*
 * Checks request_json, which fetches a URL, parses the answer as a JSON object and logs each
 * stage. The scripted server supplies good, broken, endless and slow answers, and a capturing
 * logger shows how far the call got: started, finished, then parsed, or failed in place of
 * finished. That split matters throughout, because an error in the transfer is logged as a failure
 * while an error in the content is only thrown.
 */
#include "server/metadata_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/errors.h"
#include "support/log_capture.h"
#include "support/std_regex.h"
#include "support/test_server.h"

namespace orlamo {
namespace {

using test::CapturingLogger;
using test::ScriptedResponse;
using test::TestUpdateServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::MatchesStdRegex;
using ::testing::Not;
using ::testing::Pair;

constexpr const char* kPath = "/api/client/bootstrap/latest";

TEST(RequestJson, ReturnsTheObjectInAnswerOrderAndLogsTheExchange) {
  TestUpdateServer server;
  const std::string body = R"({"status": "ok", "release": {"version": "1.2.3"}})";
  server.expect("GET", kPath, ScriptedResponse::text(body, "application/json"));
  CapturingLogger log;

  const JsonObject payload = request_json(server.url(kPath) + "?token=secret", 7, log);
  // The object keeps the order of the answer, status before release, while the log line below
  // lists the keys sorted.
  EXPECT_EQ(payload.dump(), R"({"status":"ok","release":{"version":"1.2.3"}})");

  // The log shows "?..." in place of the query, so the token's value stays out of it; the server
  // still receives the query whole, as checked further down.
  const std::string safe_url = server.url(kPath) + "?...";
  EXPECT_THAT(log.messages(),
              ElementsAre("HTTP GET metadata started url=" + safe_url + " timeout_sec=7",
                          MatchesStdRegex("HTTP GET metadata finished status=200 bytes=" +
                                       std::to_string(body.size()) +
                                       " elapsed_ms=[0-9]+ content_type=application/json "
                                       "content_length=" + std::to_string(body.size())),
                          "Metadata JSON parsed keys=release,status"));
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, std::string(kPath) + "?token=secret");
  EXPECT_THAT(got[0].headers,
              ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                          Pair("Accept", "application/json"), Pair("User-Agent", "OrlamoStart/1.0"),
                          Pair("Cache-Control", "no-cache")));
}

TEST(RequestJson, HttpErrorIsLoggedWithItsTraceAndRaisedUnchanged) {
  TestUpdateServer server;
  server.expect("GET", kPath, ScriptedResponse::status_only(404));
  CapturingLogger log;

  try {
    request_json(server.url(kPath), 5, log);
    FAIL() << "no error";
  } catch (const HTTPError& e) {
    EXPECT_EQ(e.message(), "HTTP Error 404: Not Found");
  }
  // Looked up by its beginning, because the elapsed time that follows differs from run to run.
  const auto* failed = log.find("HTTP GET metadata failed after ");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->level, LogLevel::kError);
  EXPECT_THAT(failed->message, MatchesStdRegex("HTTP GET metadata failed after [0-9]+ms url=" +
                                            server.url(kPath)));
  // The reason appears only in the trace; the message itself ends with the URL.
  EXPECT_THAT(failed->trace, HasSubstr("HTTP Error 404: Not Found"));
  EXPECT_FALSE(log.find("HTTP GET metadata finished"));
}

TEST(RequestJson, AnswersThatAreNotAJsonObjectFailWithoutAFailureLine) {
  struct Case {
    const char* name;
    std::string body;
    bool parse_error;  // else "not a JSON object"
  };
  // The first five are valid JSON of another kind; the rest must be refused by the parser. 1e999
  // is beyond the largest double, about 1.8e308, and the last case nests 60000 arrays, which must
  // end in an error and not in an exhausted stack.
  const Case cases[] = {
      {"array", "[1, 2]", false},
      {"text", "\"release\"", false},
      {"number", "42", false},
      {"null", "null", false},
      {"true", "true", false},
      {"empty", "", true},
      {"malformed", "{\"status\": ", true},
      {"number beyond a double", "{\"size\": 1e999}", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"status\": \"ok\"}", true},
      {"nested too deep", "{\"release\": " + std::string(60000, '[') + std::string(60000, ']') + "}",
       true},
  };
  TestUpdateServer server;
  // All answers wait on the same path and are used in order, so this loop and the next must walk
  // the cases alike.
  for (const auto& c : cases) server.expect("GET", kPath, ScriptedResponse::text(c.body));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger log;
    try {
      request_json(server.url(kPath), 5, log);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      // Both kinds arrive as ValueError, so only the text tells them apart.
      if (c.parse_error) {
        EXPECT_THAT(e.message(), Not(HasSubstr("not a JSON object")));
      } else {
        EXPECT_EQ(e.message(), "Metadata payload is not a JSON object");
      }
    }
    // The transfer succeeded, so "finished" is logged before the content is rejected. No failure
    // line follows, which leaves reporting to the caller.
    EXPECT_TRUE(log.find("HTTP GET metadata finished"));
    EXPECT_FALSE(log.find("HTTP GET metadata failed"));
    EXPECT_FALSE(log.find("Metadata JSON parsed"));
  }
}

TEST(RequestJson, InvalidUtf8InsideATextBecomesTheReplacementCharacter) {
  TestUpdateServer server;
  ScriptedResponse answer;  // no Content-Type: the finished line shows "-"
  // The literal is split after \xFF because "b" is a hex digit and would otherwise be read as part
  // of the escape.
  answer.body = "{\"update_message\": \"a\xFF" "b\"}";
  server.expect("GET", kPath, answer);
  CapturingLogger log;

  const JsonObject payload = request_json(server.url(kPath), 5, log);
  // The one bad byte becomes U+FFFD, three bytes in UTF-8, and the text around it survives; the
  // answer is not refused.
  EXPECT_EQ(payload.at("update_message").get<std::string>(), "a\xEF\xBF\xBD" "b");
  EXPECT_THAT(log.find("HTTP GET metadata finished")->message, HasSubstr("content_type=- "));
}

TEST(RequestJson, EmptyObjectLeavesNothingAfterKeys) {
  TestUpdateServer server;
  server.expect("GET", kPath, ScriptedResponse::text("{}"));
  CapturingLogger log;
  EXPECT_TRUE(request_json(server.url(kPath), 5, log).empty());
  // find() matches the beginning only, so the comparison is what proves that no key follows.
  EXPECT_TRUE(log.find("Metadata JSON parsed keys=")->message == "Metadata JSON parsed keys=");
}

TEST(RequestJson, EndlessAnswerFailsAtTheCap) {
  TestUpdateServer server;
  ScriptedResponse answer;
  // The body never ends, so the call can finish only by giving up on its own.
  answer.endless = true;
  server.expect("GET", kPath, answer);
  CapturingLogger log;
  EXPECT_THROW(request_json(server.url(kPath), 5, log), RuntimeError);
  EXPECT_TRUE(log.find("HTTP GET metadata failed after "));
}

TEST(RequestJson, TrickledAnswerMustEndWithinTheWholeExchangesDeadline) {
  // Every piece comes well within the 1 s socket time-out; only the whole
  // exchange's deadline (4 x 1 s) can end the slow one.
  const std::string body = R"({"status": "ok", "pad": ")" + std::string(80, 'x') + "\"}";
  struct Case {
    const char* name;
    std::int64_t piece;
    bool completes;
  };
  // The body is 107 bytes, sent with 0.4 s between pieces. Pieces of 40 make three and take about
  // a second; single bytes would take some 43 s, far past the deadline of 4 s.
  const Case cases[] = {{"slow but done in time", 40, true}, {"a byte at a time", 1, false}};
  TestUpdateServer server;
  for (const Case& c : cases) {
    ScriptedResponse answer = ScriptedResponse::text(body);
    answer.trickle_bytes = c.piece;
    answer.trickle_sec = 0.4;
    server.expect("GET", kPath, answer);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger log;
    const auto started = std::chrono::steady_clock::now();
    if (c.completes) {
      EXPECT_EQ(request_json(server.url(kPath), 1, log).at("status"), "ok");
      continue;
    }
    EXPECT_THROW(request_json(server.url(kPath), 1, log), TimeoutError);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The lower bound allows 0.1 s of timer slack below 4 s and shows that the 1 s socket time-out
    // did not fire. The upper bound lies far below the 43 s that the full body would need.
    EXPECT_GE(elapsed, std::chrono::milliseconds(3900));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    EXPECT_TRUE(log.find("HTTP GET metadata failed after "));
  }
}

}  // namespace
}  // namespace orlamo
