/*
 * Checks how a client problem becomes a one-line JSON report and is posted to a fixed endpoint
 * below a configurable base URL. The body builder is tested alone on exact text;
 * report_client_issue is then run against a scripted server, with the log lines and recorded
 * requests compared. The log is the only sign of the outcome, since the call returns nothing and
 * keeps its failures to itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/metadata_request.h"
#include "support/os_facts.h"
#include "support/log_capture.h"
#include "support/test_server.h"
#include "support/unused_port.h"

namespace orlamo {
namespace {

using test::CapturingLogger;
using test::ScriptedResponse;
using test::TestUpdateServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(IssueReportBody, IsOneLineWithSpacedSeparatorsAndNonAsciiAsIs) {
  JsonObject context = JsonObject::object();
  // The keys are added out of alphabetical order, so the result also shows that insertion order is
  // kept.
  context["target"] = "C:\\Программы\\Tresk.exe";
  context["attempt"] = 2;
  context["note"] = "line\n\"quoted\"\x01";
  context["list"] = JsonObject::array({1, "a", JsonObject::object()});
  EXPECT_EQ(issue_report_body("start_target_missing", "Файл не найден", context),
            R"({"event": "start_target_missing", "message": "Файл не найден", "source": "start.py", )"
            R"("context": {"target": "C:\\Программы\\Tresk.exe", "attempt": 2, )"
            R"("note": "line\n\"quoted\"\u0001", "list": [1, "a", {}]}})");
  // A context that is not given is written as an empty object, not as null, and an empty event
  // keeps its key.
  EXPECT_EQ(issue_report_body("", "m", std::nullopt),
            R"({"event": "", "message": "m", "source": "start.py", "context": {}})");
}

TEST(ReportClientIssue, PostsToTheEndpointBelowTheBaseUrl) {
  TestUpdateServer server;
  struct Case {
    std::string base_url;
    std::string path;
  };
  // Outer spaces and trailing slashes are dropped before the endpoint is appended, while a path in
  // the base stays: "/prefix/" followed by spaces gives "/prefix/api/client/errors".
  const Case cases[] = {
      {server.base_url(), "/api/client/errors"},
      {server.base_url() + "///", "/api/client/errors"},
      {"  " + server.base_url() + "/prefix/  ", "/prefix/api/client/errors"},
      {server.base_url() + "/a/b", "/a/b/api/client/errors"},
  };
  // The first two cases share a path, so that path gets two queued answers, one for each.
  for (const auto& c : cases) server.expect("POST", c.path, ScriptedResponse::text("{}"));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    // A new logger per case lets ElementsAre insist on exactly one line.
    CapturingLogger log;
    JsonObject context = JsonObject::object();
    context["attempt"] = 1;
    report_client_issue({.base_url = c.base_url,
                         .event = "start_target_missing",
                         .message = "missing",
                         .context = context,
                         .timeout_sec = 5,
                         .logger = log});
    EXPECT_THAT(log.messages(), ElementsAre("Issue report sent event=start_target_missing status=200 url=" +
                                            server.url(c.path)));
  }
  // The server gathers requests across the whole loop, one per case; the first stands for all in
  // the full comparison of body and headers.
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  const std::string body =
      R"({"event": "start_target_missing", "message": "missing", "source": "start.py", "context": {"attempt": 1}})";
  EXPECT_EQ(got[0].body, body);
  EXPECT_THAT(got[0].headers,
              ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                          Pair("Content-Type", "application/json; charset=utf-8"),
                          Pair("Accept", "application/json"), Pair("User-Agent", "OrlamoStart/1.0"),
                          Pair("Content-Length", std::to_string(body.size()))));
}

TEST(ReportClientIssue, EmptyBaseUrlSendsNothingAndLogsNothing) {
  // Once spaces and slashes are trimmed all three are empty, which means that there is nowhere to
  // report to. That is not treated as a failure, so not even a debug line appears.
  for (const char* base : {"", "   ", "///"}) {
    CapturingLogger log;
    report_client_issue({.base_url = base, .event = "e", .message = "m", .context = std::nullopt,
                         .timeout_sec = 5, .logger = log});
    EXPECT_THAT(log.messages(), IsEmpty()) << base;
  }
}

TEST(ReportClientIssue, FailuresAreOneDebugLineAndNeverReachTheCaller) {
  TestUpdateServer server;
  server.expect("POST", "/api/client/errors", ScriptedResponse::status_only(500));

  CapturingLogger log;
  // Nothing here catches, so an exception leaving the call would fail the test.
  report_client_issue({.base_url = server.base_url(), .event = "e1", .message = "m",
                       .context = std::nullopt, .timeout_sec = 5, .logger = log});
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, LogLevel::kDebug);
  EXPECT_EQ(log.entries()[0].message, "Issue report failed event=e1 err=HTTP Error 500: Internal Server Error");
  // The error's text is in the message and no trace is attached, unlike a failed metadata request,
  // which logs one at error level.
  EXPECT_EQ(log.entries()[0].trace, "");

  // Neither target reaches a server: one port has no listener and one base is no URL. Both calls
  // share a logger, so the order of the lines is checked too.
  CapturingLogger refused_log;
  report_client_issue({.base_url = "http://127.0.0.1:" + std::to_string(test::unused_local_port()), .event = "e2", .message = "m",
                       .context = std::nullopt, .timeout_sec = 5, .logger = refused_log});
  report_client_issue({.base_url = "not a url", .event = "e3", .message = "m",
                       .context = std::nullopt, .timeout_sec = 5, .logger = refused_log});
  EXPECT_THAT(refused_log.messages(),
              ElementsAre("Issue report failed event=e2 err=" + test::refused_connection_message(),
                          ::testing::StartsWith("Issue report failed event=e3 err=")));
}

TEST(ReportClientIssue, TimeOutIsAtLeastThreeSeconds) {
  TestUpdateServer server;
  auto slow = ScriptedResponse::text("{}");
  // The delay is longer than both time-outs asked for below, so "sent" can be logged only if the
  // value is raised before use. Two uses of the answer cover both rounds of the loop.
  slow.delay_sec = 1.5;
  slow.times = 2;
  server.expect("POST", "/api/client/errors", slow);
  for (std::int64_t timeout_sec : {0, 1}) {
    CapturingLogger log;
    report_client_issue({.base_url = server.base_url(), .event = "e", .message = "m",
                         .context = std::nullopt, .timeout_sec = timeout_sec, .logger = log});
    EXPECT_THAT(log.messages(), ElementsAre(::testing::StartsWith("Issue report sent event=e status=200")))
        << timeout_sec;
  }
}

}  // namespace
}  // namespace orlamo
