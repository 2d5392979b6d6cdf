/*
 * Pins down the behaviour other code relies on when it catches, stores and prints errors. It
 * covers the class hierarchy, the message texts, cloning and rethrowing through a base reference,
 * and traces that include the cause.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orlamo {
namespace {

TEST(ErrorKinds, NamesAndHierarchy) {
  HTTPError http(404, "Not Found");
  EXPECT_EQ(http.kind(), "HTTPError");
  EXPECT_EQ(http.message(), "HTTP Error 404: Not Found");
  EXPECT_EQ(http.status(), 404);
  EXPECT_NE(dynamic_cast<const URLError*>(&http), nullptr);
  EXPECT_NE(dynamic_cast<const OSError*>(&http), nullptr);

  TimeoutError timeout;
  EXPECT_EQ(timeout.message(), "timed out");
  EXPECT_NE(dynamic_cast<const OSError*>(&timeout), nullptr);

  // Binding the temporary to a const reference keeps the whole BadZipFile alive until the end of
  // the test, so the casts examine the real type.
  const Error& bad_zip = BadZipFile("File is not a zip file");
  EXPECT_EQ(dynamic_cast<const OSError*>(&bad_zip), nullptr);
  EXPECT_EQ(dynamic_cast<const RuntimeError*>(&bad_zip), nullptr);
}

TEST(ErrorKinds, MandatoryUpdateErrorDefaultsAndCatchOrder) {
  MandatoryUpdateError defaults;
  EXPECT_EQ(defaults.user_message(), "Требуется обязательное обновление.");
  EXPECT_EQ(defaults.message(), defaults.user_message());
  EXPECT_EQ(defaults.state_result(), "required_update_blocked");

  try {
    throw MandatoryUpdateError("Нужно обновиться", "required_update_failed");
  } catch (const RuntimeError& error) {
    // Caught as RuntimeError by reference, the object is not sliced: kind() and the cast still see
    // the derived class. A handler for the derived class therefore has to come before one for
    // RuntimeError.
    EXPECT_EQ(error.kind(), "MandatoryUpdateError");
    const auto* mandatory = dynamic_cast<const MandatoryUpdateError*>(&error);
    ASSERT_NE(mandatory, nullptr);
    EXPECT_EQ(mandatory->state_result(), "required_update_failed");
  }
}

TEST(ErrorKinds, OSErrorTextsCarryTheNumber) {
  // EACCES has one number and text in every C runtime the launcher is built with.
  OSError refused = OSError::from_errno(EACCES);
  EXPECT_EQ(refused.message(), "[Errno 13] Permission denied");
  EXPECT_EQ(refused.errno_value(), EACCES);
  // The URLError is built around a copy of the refused error. It takes over that message and still
  // gives access to the error through reason_error().
  URLError url(refused.clone());
  EXPECT_EQ(url.message(), "[Errno 13] Permission denied");
  ASSERT_NE(url.reason_error(), nullptr);
  EXPECT_EQ(url.reason_error()->kind(), "OSError");
}

TEST(ErrorKinds, CloneKeepsTheMostDerivedKindAndRaiseRethrowsIt) {
  const Error& base = HTTPError(500, "Internal Server Error");
  ErrorPtr copy = base.clone();
  EXPECT_EQ(copy->kind(), "HTTPError");
  // A plain throw of *copy would use the static type and lose HTTPError, so rethrowing goes
  // through the virtual-style raise().
  EXPECT_THROW(copy->raise(), HTTPError);
}

TEST(ErrorTrace, ListsTheChainOldestFirstAndEndsWithKindAndMessage) {
  RuntimeError stall("stalled");
  TimeoutError timeout;
  stall.set_cause(timeout.clone());
  const std::string trace = format_error_trace(stall);
  // If the cause were missing, find would return npos, the largest value, and the comparison would
  // fail. The ends_with check below covers the other text.
  EXPECT_LT(trace.find("TimeoutError: timed out"), trace.find("RuntimeError: stalled"));
  // The trace names the source file in which the errors were made.
  EXPECT_NE(trace.find("errors_test.cpp:"), std::string::npos);
  EXPECT_TRUE(trace.ends_with("RuntimeError: stalled"));
}

TEST(ErrorTrace, CapturesForeignExceptions) {
  ErrorPtr captured;
  try {
    throw std::out_of_range("index 5");
  } catch (...) {
    // Has to run inside the handler, while the exception is still the current one.
    captured = capture_current_error();
  }
  ASSERT_NE(captured, nullptr);
  // The kind of a standard exception is given without its namespace.
  EXPECT_EQ(captured->kind(), "out_of_range");
  EXPECT_EQ(captured->message(), "index 5");
}

}  // namespace
}  // namespace orlamo
