/*
 * Exercises an HTTP client through open() and its reads against a scripted local server, over
 * plain HTTP and HTTPS. get() builds a request, and failure_of() turns an expected failure into a
 * value whose fields can be checked. The error type tells what went wrong: ValueError for an
 * unusable URL, URLError for trouble with connecting, certificates or redirects, HTTPError for an
 * unsuccessful status, TimeoutError for silence and OSError for a connection lost in the body.
 * Answers queued for one path are served in order, so the order of requests matters.
 */
#include "server/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/os_facts.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "support/unused_port.h"

namespace orlamo {
namespace {

using test::ScriptedResponse;
using test::TestUpdateServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

HttpRequest get(std::string url, std::int64_t timeout_sec = 5) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout_sec = timeout_sec;
  return request;
}

// The error that `request` fails with when opened and read to the end.
template <class E>
E failure_of(const HttpRequest& request) {
  // The error is copied out of the handler as an E, so a derived error would be cut down to its E
  // part. Exceptions of unrelated types pass through and fail the test.
  try {
    HttpResponse::open(request).read_all();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no " << E::kKind << " raised";
  // ADD_FAILURE does not stop the function and there is no E to return, so a throw ends the test.
  throw std::logic_error("unreachable");
}

TEST(HttpClient, GetSendsOnlyTheNamedHeadersAndExposesTheAnswer) {
  TestUpdateServer server;
  auto answer = ScriptedResponse::text("{\"a\": 1}", "application/json; charset=utf-8");
  answer.reason = "Fine";
  server.expect("GET", "/meta", answer);

  HttpRequest request = get(server.url("/meta?x=1"));
  request.headers = {{"User-Agent", "OrlamoStart/1.0"}, {"Cache-Control", "no-cache"}};
  HttpResponse response = HttpResponse::open(request);
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.reason(), "Fine");
  // Lookups ignore case: this one is all lower case, the next is mixed, and both must find their
  // header. A missing header gives an empty string instead of an error.
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.header("Content-Length"), "8");
  EXPECT_EQ(response.header("X-Absent"), "");
  EXPECT_EQ(response.read_all(), "{\"a\": 1}");
  // Once the body is used up, a further read returns an empty string, which read loops use as
  // their stop sign.
  EXPECT_EQ(response.read(), "");

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/meta?x=1");
  EXPECT_THAT(got[0].headers,
              ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                          Pair("User-Agent", "OrlamoStart/1.0"), Pair("Cache-Control", "no-cache")));
}

TEST(HttpClient, PostSendsTheBodyWithItsLengthAndNoExpect) {
  TestUpdateServer server;
  server.expect("POST", "/api/client/errors", ScriptedResponse::text("{}"));
  const std::string body(5000, 'x');  // big enough for a client to ask for 100-continue

  HttpRequest request = get(server.url("/api/client/errors"));
  request.method = "POST";
  request.body = body;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                     {"Accept", "application/json"}};
  HttpResponse::open(request).read_all();

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body);
  // Content-Length is added by the client from the size of the body. An Expect header would show
  // up as an extra pair and fail the match.
  EXPECT_THAT(got[0].headers,
              ElementsAre(Pair("Host", "127.0.0.1:" + std::to_string(server.port())),
                          Pair("Content-Type", "application/json; charset=utf-8"),
                          Pair("Accept", "application/json"), Pair("Content-Length", "5000")));
}

TEST(HttpClient, BodyIsDeliveredWithoutContentDecoding) {
  TestUpdateServer server;
  ScriptedResponse answer;
  constexpr char kCompressed[] = "\x1f\x8b\x08\x00 not really gzip";
  // The text holds a zero byte at index 3. Building the string from the pointer alone would stop
  // there, so the array size is given, less the closing zero.
  answer.body = std::string(kCompressed, sizeof kCompressed - 1);
  answer.headers = {{"Content-Encoding", "gzip"}};
  server.expect("GET", "/raw", answer);
  EXPECT_EQ(HttpResponse::open(get(server.url("/raw"))).read_all(), answer.body);
}

TEST(HttpClient, NonSuccessStatusIsHttpError) {
  TestUpdateServer server;
  server.expect("GET", "/missing", ScriptedResponse::status_only(404));
  server.expect("GET", "/custom", ScriptedResponse::status_only(503, "Busy Now"));
  server.expect("GET", "/not-modified", ScriptedResponse::status_only(304));

  const auto missing = failure_of<HTTPError>(get(server.url("/missing")));
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.message(), "HTTP Error 404: Not Found");
  EXPECT_EQ(failure_of<HTTPError>(get(server.url("/custom"))).message(), "HTTP Error 503: Busy Now");
  // 304 is neither a success nor a redirect to follow, so it fails like the others.
  EXPECT_EQ(failure_of<HTTPError>(get(server.url("/not-modified"))).status(), 304);
}

TEST(HttpClient, RefusedConnectionKeepsTheSystemErrno) {
  const auto error = failure_of<URLError>(get("http://127.0.0.1:" + std::to_string(test::unused_local_port()) + "/"));
  const ErrorPtr reason = error.reason_error();
  ASSERT_TRUE(reason);
  const auto* os = dynamic_cast<const OSError*>(reason.get());
  ASSERT_TRUE(os);
  EXPECT_EQ(os->errno_value(), test::refused_connection_errno());
  EXPECT_EQ(os->message(), test::refused_connection_message());
  EXPECT_EQ(error.message(), test::refused_connection_message());
}

TEST(HttpClient, UnresolvableHostNamesTheResolverPhrase) {
  // The .invalid domain is reserved and never resolves, so the lookup is certain to fail.
  const auto error = failure_of<URLError>(get("http://no-such-host.invalid/"));
  EXPECT_EQ(error.message(), "[Errno -2] Name or service not known");
  ASSERT_TRUE(error.reason_error());
  // The reference form of dynamic_cast throws if the reason is of another type, which also fails
  // the test.
  EXPECT_EQ(dynamic_cast<const OSError&>(*error.reason_error()).errno_value(), -2);
}

TEST(HttpClient, UnusableUrlIsValueError) {
  // An unsupported scheme, no scheme, and a bracket that is never closed: all are refused as bad
  // input, not as a failed connection, so no server is set up.
  for (const char* url : {"ftp://127.0.0.1/x", "127.0.0.1/no-scheme", "http://[::1/x"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(HttpResponse::open(get(url)), ValueError);
  }
}

TEST(HttpClient, ReadSomeFillsTheCallersBufferWithTheWholeBodyInOrder) {
  // Smaller than one receive (a piece must wait for the next read), about one
  // receive, and larger than several.
  constexpr std::int64_t kSize = 3 * 1048576 + 17;
  const std::size_t capacities[] = {1000, 200000, 1048576};
  TestUpdateServer server;
  for (std::size_t i = 0; i < std::size(capacities); ++i) {
    ScriptedResponse answer;
    answer.generated_size = kSize;
    server.expect("GET", "/body", answer);
  }
  for (const std::size_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    HttpResponse response = HttpResponse::open(get(server.url("/body")));
    std::string body;
    std::vector<char> buffer(capacity);
    for (;;) {
      const std::size_t count = response.read_some(buffer.data(), buffer.size());
      // Must precede the append, which would read past the buffer if the count exceeded the
      // capacity. A count of 0 marks the end of the body.
      ASSERT_LE(count, capacity);
      if (count == 0) break;
      body.append(buffer.data(), count);
    }
    EXPECT_TRUE(body == TestUpdateServer::generated_bytes(kSize));
  }
}

TEST(HttpClient, SlowHeadersTimeOut) {
  TestUpdateServer server;
  auto answer = ScriptedResponse::text("late");
  answer.delay_sec = 3;
  server.expect("GET", "/slow", answer);
  try {
    HttpResponse::open(get(server.url("/slow"), 1));
    FAIL() << "no time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "timed out");
  }
}

TEST(HttpClient, HeadBoundEndsAHeadThatNeverEndsButNotTheBody) {
  // Every line comes well within the 1 s socket time-out: only the head's
  // bound (2 s) can end these heads.
  using Head = ScriptedResponse::EndlessHead;
  TestUpdateServer server;
  for (const Head form : {Head::kHeaderLines, Head::kInterimAnswers}) {
    ScriptedResponse endless;
    endless.endless_head = form;
    endless.endless_head_sec = 0.3;
    server.expect("GET", "/endless", endless);
  }
  HttpRequest request = get(server.url("/endless"), 1);
  request.head_timeout_sec = 2;
  // Same order as the answers queued above, so each label names the form being served.
  for (const char* form : {"header lines", "interim answers"}) {
    SCOPED_TRACE(form);
    try {
      HttpResponse::open(request);
      ADD_FAILURE() << "open() returned though the head never ended";
    } catch (const DeadlineError& e) {
      // Callers that go by kind() see an ordinary time-out; the C++ type and the message tell the
      // two apart.
      EXPECT_EQ(e.kind(), "TimeoutError");
      EXPECT_EQ(e.message(), "timed out: no complete answer head within 2 s");
    }
  }

  // A body that takes longer than the head's bound is read to its end.
  ScriptedResponse slow_body;
  // Four pieces 0.9 s apart take at least 2.7 s, more than the 2 s head bound, while each gap
  // stays below the 1 s socket time-out.
  slow_body.generated_size = 4000;
  slow_body.trickle_bytes = 1000;
  slow_body.trickle_sec = 0.9;
  server.expect("GET", "/slow-body", slow_body);
  request.url = server.url("/slow-body");
  EXPECT_EQ(HttpResponse::open(request).read_all(), TestUpdateServer::generated_bytes(4000));

  // Silence past the socket time-out stays the socket's time-out.
  auto late = ScriptedResponse::text("late");
  late.delay_sec = 3;
  server.expect("GET", "/late", late);
  request.url = server.url("/late");
  // DeadlineError is caught first because handlers are tried in order: a TimeoutError handler
  // ahead of it would also take a derived error and hide the mix-up.
  try {
    HttpResponse::open(request);
    ADD_FAILURE() << "no time-out";
  } catch (const DeadlineError&) {
    ADD_FAILURE() << "the socket time-out was taken for the head's bound";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "timed out");
  }
}

TEST(HttpClient, ReadAfterATimedOutReadContinuesTheSameTransfer) {
  TestUpdateServer server;
  ScriptedResponse answer;
  answer.generated_size = 300000;
  answer.pause_after = 100000;
  // With a 1 s time-out, a 2.5 s pause gives about two timed-out reads; the bounds below allow one
  // to three.
  answer.pause_sec = 2.5;
  server.expect("GET", "/paused", answer);

  HttpResponse response = HttpResponse::open(get(server.url("/paused"), 1));
  std::string body;
  int timeouts = 0;
  for (;;) {
    try {
      const std::string chunk = response.read();
      if (chunk.empty()) break;
      body += chunk;
    } catch (const TimeoutError&) {
      ++timeouts;
      // Everything sent before the pause has been handed over by the first time-out, and a
      // timed-out read neither loses nor repeats bytes.
      ASSERT_EQ(body.size(), 100000u);
    }
  }
  EXPECT_GE(timeouts, 1);
  EXPECT_LE(timeouts, 3);
  EXPECT_EQ(body, TestUpdateServer::generated_bytes(300000));
}

TEST(HttpClient, ReadsNeverExceedTheAskedSize) {
  TestUpdateServer server;
  ScriptedResponse answer;
  answer.generated_size = 5 * 1048576 + 7;
  server.expect("GET", "/big", answer);
  HttpResponse response = HttpResponse::open(get(server.url("/big")));
  std::size_t total = 0;
  for (std::string chunk = response.read(1000); !chunk.empty(); chunk = response.read()) {
    // `total` is 0 only for the first chunk, which asked for 1000 bytes; the later reads use the
    // default size and may return up to 1 MiB.
    EXPECT_LE(chunk.size(), total == 0 ? 1000u : 1048576u);
    total += chunk.size();
  }
  EXPECT_EQ(total, 5u * 1048576 + 7);
}

TEST(HttpClient, ConnectionResetMidBodyIsAnOsErrorWithErrno) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "wine reports a connection reset mid-body as an early end of the transfer, "
                    "without the socket error";
  }
  TestUpdateServer server;
  ScriptedResponse answer;
  answer.generated_size = 1000000;
  // The head has arrived by then, so it is the read of the body that fails, with the plain socket
  // error.
  answer.reset_after = 50000;
  server.expect("GET", "/reset", answer);
  const auto error = failure_of<OSError>(get(server.url("/reset")));
  EXPECT_EQ(error.errno_value(), 104) << error.message();
}

TEST(HttpClient, ConnectionResetBeforeAnswerIsUrlError) {
  TestUpdateServer server;
  ScriptedResponse answer;
  // With no byte of the answer sent, the failure comes wrapped in a URLError that keeps its cause.
  answer.reset_after = 0;
  server.expect("GET", "/reset", answer);
  const auto error = failure_of<URLError>(get(server.url("/reset")));
  EXPECT_TRUE(error.reason_error()) << error.message();
}

TEST(HttpClient, RedirectsAreFollowedWithinTheLimit) {
  TestUpdateServer server;
  ScriptedResponse hop;
  hop.redirect_to = "/final";
  hop.status = 301;
  server.expect("GET", "/start", hop);
  server.expect("GET", "/final", ScriptedResponse::text("arrived"));
  ScriptedResponse loop;
  loop.redirect_to = "/loop";
  server.always("GET", "/loop", loop);

  HttpResponse response = HttpResponse::open(get(server.url("/start")));
  EXPECT_EQ(response.read_all(), "arrived");
  EXPECT_EQ(response.effective_url(), server.url("/final"));
  EXPECT_THAT(failure_of<URLError>(get(server.url("/loop"))).message(), HasSubstr("redirects"));
  // The first request plus one for each redirect followed; the one that would exceed the limit is
  // never sent.
  EXPECT_EQ(server.requests_for("/loop").size(), static_cast<std::size_t>(kMaxRedirects) + 1);
}

class HttpsClient : public ::testing::Test {
 protected:
  // Must precede trust_, whose initialiser reads ca_file from it.
  const test::TestCertificates& certificates_ = test::test_certificates();
  test::ScopedCaTrust trust_{certificates_.ca_file};
};

TEST_F(HttpsClient, TrustedCertificateIsAccepted) {
  TestUpdateServer server(certificates_.loopback);
  server.expect("GET", "/meta", ScriptedResponse::text("secure"));
  server.expect("GET", "/meta", ScriptedResponse::text("by name"));
  EXPECT_EQ(HttpResponse::open(get(server.url("/meta"))).read_all(), "secure");
  EXPECT_EQ(HttpResponse::open(get(server.localhost_url("/meta"))).read_all(), "by name");
}

TEST_F(HttpsClient, CertificateForAnotherHostIsRefused) {
  TestUpdateServer server(certificates_.other_host);
  const auto error = failure_of<URLError>(get(server.url("/meta")));
  EXPECT_THAT(error.message(), HasSubstr("127.0.0.1"));
  // No request at the server means the refusal came during the handshake, before the HTTP request
  // was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClient, CertificateFromAnUntrustedIssuerIsRefused) {
  TestUpdateServer server(certificates_.loopback);
  // Takes the place of the fixture's trust until the end of this test. The certificate is the one
  // accepted in the first HTTPS test, so the refusal comes from the changed set of roots.
  test::ScopedCaTrust system_roots("/etc/ssl/certs/ca-certificates.crt");
  const auto error = failure_of<URLError>(get(server.url("/meta")));
  EXPECT_THAT(error.message(), HasSubstr("certificate"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClient, RedirectFromHttpsToHttpIsRefused) {
  TestUpdateServer plain;
  TestUpdateServer secure(certificates_.loopback);
  ScriptedResponse downgrade;
  // A client that followed this would reach /file on the plain server, be sent on to /file2 and
  // end with "upgraded" instead of an error.
  downgrade.redirect_to = plain.url("/file");
  secure.expect("GET", "/file", downgrade);
  ScriptedResponse upgrade;
  upgrade.redirect_to = secure.url("/file2");
  plain.expect("GET", "/file", upgrade);
  secure.expect("GET", "/file2", ScriptedResponse::text("upgraded"));

  const auto error = failure_of<URLError>(get(secure.url("/file")));
  EXPECT_THAT(error.message(), HasSubstr("only https redirects"));
  // Must be checked before the next request, which does go to the plain server.
  EXPECT_TRUE(plain.requests().empty());
  // The other way round is fine.
  EXPECT_EQ(HttpResponse::open(get(plain.url("/file"))).read_all(), "upgraded");
}

}  // namespace
}  // namespace orlamo
