/*
 * Checks how errors are sorted into "network unavailable" and everything else. An error may link
 * to others through a reason, a context and a cause; iter_exception_chain flattens these links
 * into a list, and is_network_unavailable_error looks through them for a telling type, number or
 * text. is_timeout_exception, by contrast, judges one error without its links. The errors are
 * built by hand, so no network is used.
 */
#include "server/network_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace orlamo {
namespace {

// Links one clone of the source as both cause and context, the way Python's "raise ... from" does
// inside a handler. The clone is needed because the source is often a temporary that dies with the
// calling statement.
template <class E>
E raised_from(E error, const Error& from) {
  ErrorPtr link = from.clone();
  error.set_cause(link);
  error.set_context(link);
  return error;
}

TEST(IsNetworkUnavailableError, NoneAndBareHttpErrorsAreNot) {
  // A null pointer and an empty ErrorPtr both mean that there is no error, and are valid input.
  EXPECT_FALSE(is_network_unavailable_error(nullptr));
  EXPECT_FALSE(is_network_unavailable_error(ErrorPtr()));
  // Skipped whatever its text says.
  EXPECT_FALSE(is_network_unavailable_error(HTTPError(504, "Gateway Timeout")));
  EXPECT_FALSE(is_network_unavailable_error(HTTPError(404, "Not Found")));
}

TEST(IsNetworkUnavailableError, UrlErrorReasons) {
  // A URLError's reason is either a linked error or plain text. Both forms can count, but a failed
  // certificate check does not: there the host was reached.
  EXPECT_TRUE(is_network_unavailable_error(URLError(std::make_shared<TimeoutError>())));
  EXPECT_TRUE(is_network_unavailable_error(URLError(std::string("timed out"))));
  EXPECT_TRUE(is_network_unavailable_error(
      URLError(std::make_shared<OSError>(OSError::from_errno(ECONNREFUSED)))));
  EXPECT_FALSE(is_network_unavailable_error(URLError(std::string("certificate verify failed"))));
}

TEST(IsNetworkUnavailableError, FollowsCauseAndContext) {
  // A stalled download: raised from the timed-out read.
  EXPECT_TRUE(is_network_unavailable_error(
      raised_from(RuntimeError("Загрузка остановилась"), TimeoutError())));

  RuntimeError handled_during("wrapper");
  // Only the context is set, which shows that it is followed even without a cause.
  handled_during.set_context(std::make_shared<URLError>(std::string("Connection reset by peer")));
  EXPECT_TRUE(is_network_unavailable_error(handled_during));

  // Only the HTTPError itself is skipped, not a wrapper that repeats its text.
  const HTTPError gateway(504, "Gateway Timeout");
  // Here the wrapper's own text decides, in any case of letters, although the 504 below it is
  // skipped. The 404 variant has the same shape but no telling words, so it stays false.
  EXPECT_TRUE(is_network_unavailable_error(
      raised_from(RuntimeError("Download failed: HTTP Error 504: Gateway TIMEOUT"), gateway)));
  EXPECT_FALSE(is_network_unavailable_error(raised_from(
      RuntimeError("Download failed: HTTP Error 404: Not Found"), HTTPError(404, "Not Found"))));
  // Errors linked below a skipped HTTPError still count.
  HTTPError wrapped(502, "Bad Gateway");
  // Skipping an HTTPError means ignoring its own status and text, not ending the walk there.
  wrapped.set_cause(std::make_shared<TimeoutError>());
  EXPECT_TRUE(is_network_unavailable_error(wrapped));
}

TEST(IsNetworkUnavailableError, OsErrorNumbers) {
  EXPECT_TRUE(is_network_unavailable_error(OSError("x", ECONNRESET)));
  // The second argument is the errno and the third the Windows code; 10061 is a refused connection
  // there and is enough without an errno.
  EXPECT_TRUE(is_network_unavailable_error(OSError("x", std::nullopt, 10061)));
  for (int number : {ENETUNREACH, EHOSTUNREACH, ETIMEDOUT, ECONNREFUSED, ENETDOWN}) {
    EXPECT_TRUE(is_network_unavailable_error(OSError("x", number))) << number;
  }
  // Neither number is a network one and the text gives no hint. The next line keeps ENOENT but
  // changes the text, and that alone turns the answer.
  EXPECT_FALSE(is_network_unavailable_error(OSError("[Errno 2] No such file", ENOENT, 5)));
  EXPECT_TRUE(is_network_unavailable_error(OSError("socket: No route to host", ENOENT)));
  EXPECT_FALSE(is_network_unavailable_error(ValueError("Metadata payload is not a JSON object")));
}

TEST(IsNetworkUnavailableError, CyclesEndAndEachErrorIsTestedOnce) {
  auto a = std::make_shared<RuntimeError>("a");
  auto b = std::make_shared<RuntimeError>("b");
  a->set_context(b);
  b->set_context(a);
  // The list holds plain pointers to the linked errors and does not own them, so the errors must
  // outlive it. Two entries from a loop of two show that an error already seen is not entered
  // again.
  const auto chain = detail::iter_exception_chain(a.get());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], a.get());
  EXPECT_EQ(chain[1], b.get());
  EXPECT_FALSE(is_network_unavailable_error(a.get()));
  b->set_context(nullptr);  // break the cycle so both are freed
}

TEST(IterExceptionChain, ReasonBeforeContextBeforeCause) {
  auto reason = std::make_shared<OSError>("reason");
  auto context = std::make_shared<RuntimeError>("context");
  auto context_cause = std::make_shared<RuntimeError>("context cause");
  context->set_cause(context_cause);
  auto cause = std::make_shared<RuntimeError>("cause");
  URLError top(reason);
  top.set_cause(cause);
  top.set_context(context);

  // The walk goes depth first: the cause below the context is listed before the top error's own
  // cause.
  const auto chain = detail::iter_exception_chain(&top);
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain[0], &top);
  EXPECT_EQ(chain[1], reason.get());
  EXPECT_EQ(chain[2], context.get());
  EXPECT_EQ(chain[3], context_cause.get());
  EXPECT_EQ(chain[4], cause.get());

  // The same object as cause and context is listed once.
  const auto once = detail::iter_exception_chain(nullptr);
  EXPECT_TRUE(once.empty());
  const RuntimeError both = raised_from(RuntimeError("top"), TimeoutError());
  // One clone serves as cause and context, so the list has two entries, not three.
  EXPECT_EQ(detail::iter_exception_chain(&both).size(), 2u);
}

TEST(IsTimeoutException, KindOrText) {
  // With an empty text only the type can decide; the next two have other types and are recognised
  // by wording, including a standard exception from outside the Error family.
  EXPECT_TRUE(is_timeout_exception(TimeoutError("")));
  EXPECT_TRUE(is_timeout_exception(RuntimeError("  Read TIMEOUT  ")));
  EXPECT_TRUE(is_timeout_exception(std::runtime_error("operation timed out")));
  EXPECT_FALSE(is_timeout_exception(RuntimeError("connection refused")));
  // Only the error itself counts, not what it links to.
  EXPECT_FALSE(is_timeout_exception(raised_from(RuntimeError("stalled"), TimeoutError())));
}

TEST(LooksLikeNetworkText, MarkersInAnyCase) {
  EXPECT_TRUE(detail::looks_like_network_text("Connection RESET by peer"));
  EXPECT_TRUE(detail::looks_like_network_text("[Errno -2] Name or service not known"));
  EXPECT_TRUE(detail::looks_like_network_text("<urlopen error [WinError 10060] ...>"));
  // The bracketed number is enough, as the words say nothing; 113 is EHOSTUNREACH on Linux. The
  // last line shows that the bracket form alone does not match: errno 2 is no network error.
  EXPECT_TRUE(detail::looks_like_network_text("[Errno 113] whatever"));
  EXPECT_FALSE(detail::looks_like_network_text(""));
  EXPECT_FALSE(detail::looks_like_network_text(" "));
  EXPECT_FALSE(detail::looks_like_network_text(std::nullopt));
  EXPECT_FALSE(detail::looks_like_network_text("[Errno 2] No such file or directory"));
}

}  // namespace
}  // namespace orlamo
