// The launcher's error kinds: one hierarchy, thrown as exceptions.
//
// Kind names are part of the system's vocabulary: the main flow stores them as
// `last_error_type` and branches on the kinds. Every error carries its message,
// the place where it was raised and two optional links: `cause` (the error it was
// raised from) and `context` (the error being handled when it arose).
#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace orlamo {

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

// Base of every kind. Not thrown itself: throw one of the kinds below.
class Error : public std::exception {
 public:
  explicit Error(std::string message,
                 std::source_location where = std::source_location::current());
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

  // The kind's name as stored in `last_error_type` ("RuntimeError", ...).
  virtual std::string_view kind() const noexcept = 0;
  // A heap copy of the most derived kind; links hold such copies.
  virtual ErrorPtr clone() const = 0;
  // Throws a copy of the most derived kind.
  [[noreturn]] virtual void raise() const = 0;

  const ErrorPtr& cause() const noexcept { return cause_; }
  const ErrorPtr& context() const noexcept { return context_; }
  void set_cause(ErrorPtr cause) { cause_ = std::move(cause); }
  void set_context(ErrorPtr context) { context_ = std::move(context); }

 private:
  std::string message_;
  std::source_location where_;
  ErrorPtr cause_;
  ErrorPtr context_;
};

// Supplies kind(), clone() and raise() for a kind `Self` derived from `Base`.
template <class Self, class Base>
class ErrorKind : public Base {
 public:
  using Base::Base;
  std::string_view kind() const noexcept override { return Self::kKind; }
  ErrorPtr clone() const override {
    return std::make_shared<Self>(static_cast<const Self&>(*this));
  }
  [[noreturn]] void raise() const override { throw static_cast<const Self&>(*this); }
};

// A failure with a message.
class RuntimeError : public ErrorKind<RuntimeError, Error> {
 public:
  static constexpr std::string_view kKind = "RuntimeError";
  using ErrorKind::ErrorKind;
};

// Malformed data.
class ValueError : public ErrorKind<ValueError, Error> {
 public:
  static constexpr std::string_view kKind = "ValueError";
  using ErrorKind::ErrorKind;
};

// A failed system or file operation; `errno` and `winerror` may be absent.
class OSError : public ErrorKind<OSError, Error> {
 public:
  static constexpr std::string_view kKind = "OSError";
  explicit OSError(std::string message, std::optional<int> errno_value = std::nullopt,
                   std::optional<int> winerror = std::nullopt,
                   std::source_location where = std::source_location::current());

  // "[Errno N] <strerror>" or "[Errno N] <strerror>: 'detail'" when `detail` is given.
  static OSError from_errno(int errno_value, std::string_view detail = {},
                            std::source_location where = std::source_location::current());
  // The same for a std::error_code of the generic category; one of the system
  // category is the system's own code ("[WinError N] <text>" on Windows).
  static OSError from_error_code(const std::error_code& code, std::string_view detail = {},
                                 std::source_location where = std::source_location::current());

  const std::optional<int>& errno_value() const noexcept { return errno_; }
  const std::optional<int>& winerror() const noexcept { return winerror_; }

 private:
  std::optional<int> errno_;
  std::optional<int> winerror_;
};

// A socket operation ran out of time.
class TimeoutError : public ErrorKind<TimeoutError, OSError> {
 public:
  static constexpr std::string_view kKind = "TimeoutError";
  explicit TimeoutError(std::string message = "timed out",
                        std::source_location where = std::source_location::current());
};

// A request failed before an answer. `reason` is a text or another error; the
// message is the reason's text.
class URLError : public ErrorKind<URLError, OSError> {
 public:
  static constexpr std::string_view kKind = "URLError";
  using Reason = std::variant<std::string, ErrorPtr>;
  explicit URLError(Reason reason, std::source_location where = std::source_location::current());

  const Reason& reason() const noexcept { return reason_; }
  // The reason when it is an error, else null.
  ErrorPtr reason_error() const;

 protected:
  URLError(std::string message, Reason reason, std::source_location where);

 private:
  Reason reason_;
};

// The server answered with a non-success status: "HTTP Error 404: Not Found".
class HTTPError : public ErrorKind<HTTPError, URLError> {
 public:
  static constexpr std::string_view kKind = "HTTPError";
  HTTPError(long status, std::string reason_phrase,
            std::source_location where = std::source_location::current());
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// A required update blocks the launch. The message is `user_message`.
class MandatoryUpdateError : public ErrorKind<MandatoryUpdateError, RuntimeError> {
 public:
  static constexpr std::string_view kKind = "MandatoryUpdateError";
  static constexpr std::string_view kDefaultUserMessage = "Требуется обязательное обновление.";
  static constexpr std::string_view kDefaultStateResult = "required_update_blocked";

  // Empty texts take the defaults.
  explicit MandatoryUpdateError(std::string user_message = {}, std::string state_result = {},
                                std::source_location where = std::source_location::current());
  const std::string& user_message() const noexcept { return message(); }
  const std::string& state_result() const noexcept { return state_result_; }

 private:
  std::string state_result_;
};

// The 7-Zip program outlived its time limit.
class TimeoutExpired : public ErrorKind<TimeoutExpired, Error> {
 public:
  static constexpr std::string_view kKind = "TimeoutExpired";
  using ErrorKind::ErrorKind;
};

// Not a zip archive, or an entry failed its CRC-32 check.
class BadZipFile : public ErrorKind<BadZipFile, Error> {
 public:
  static constexpr std::string_view kKind = "BadZipFile";
  using ErrorKind::ErrorKind;
};

// A failure from outside the hierarchy (a standard library or third-party
// exception), kept under its own type name so it can be recorded and linked.
class ForeignError : public ErrorKind<ForeignError, Error> {
 public:
  static constexpr std::string_view kKind = "Exception";
  ForeignError(std::string kind_name, std::string message,
               std::source_location where = std::source_location::current());
  std::string_view kind() const noexcept override { return kind_name_; }

 private:
  std::string kind_name_;
};

// Sets `cause` and `context` of `error` to `from` and throws it ("raise X from Y").
template <class E>
[[noreturn]] void throw_from(E error, const Error& from) {
  ErrorPtr link = from.clone();
  error.set_cause(link);
  error.set_context(link);
  throw error;
}

// The exception being handled, as a linkable error: a copy for our kinds, a
// ForeignError for any other std::exception or unknown object (its text in
// UTF-8, also where the library writes a system error's text in the one-byte
// code page). Call only inside a catch block.
ErrorPtr capture_current_error();

// The kind name of any exception object (ours or foreign).
std::string kind_name_of(const std::exception& error);

// The error's trace for log lines: every linked error from the oldest to this
// one, each with where it was raised; the last line is "<kind>: <message>".
std::string format_error_trace(const Error& error);

}  // namespace orlamo
