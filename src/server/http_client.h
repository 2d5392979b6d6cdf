// The launcher's HTTP(S) client: one request at a time, read pull-style.
//
// A request carries only the headers its caller names (plus the transport's
// own: Host, Content-Length); no content coding is asked for and bodies come
// as the server sent them. TLS peers are verified (certificate and host name)
// against the system's trusted roots, or against the bundle named by
// SSL_CERT_FILE when that is set. Redirects are followed, at most
// kMaxRedirects of them; a request whose URL is https follows only https
// redirects, so that a redirect cannot undo the https policy.
//
// Time-outs apply to each socket operation, not to the whole exchange:
// connecting (and the TLS handshake), waiting for the answer's headers, and
// each read() wait at most `timeout_sec`. A request may also bound its answer's
// head (`head_timeout_sec`) or the whole exchange (`total_timeout_sec`), both
// counted from its start, so that a trickle of header lines, interim answers
// or body bytes cannot hold it for ever. Huge values saturate: they never wrap
// into a time-out that has passed.
//
// Errors are the launcher's kinds:
// - a final status outside 200..299: HTTPError (status, reason phrase);
// - a refused or unreachable connection: URLError whose reason is an OSError
//   with the system's errno ("[Errno 111] Connection refused");
// - a host name that does not resolve: URLError whose reason is an OSError
//   "[Errno -2] Name or service not known";
// - TLS failures: URLError with the TLS library's text;
// - a time-out: TimeoutError "timed out"; past a bound of the request, its
//   DeadlineError (a TimeoutError);
// - a failure while the body is read: OSError (errno when the system gave one);
// - a URL that cannot be used (no http/https scheme, malformed): ValueError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace orlamo {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  // Sent in this order, exactly; nothing else of ours is added.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST body; its length goes as Content-Length
  std::int64_t timeout_sec = 0;     // per socket operation; values below 1 count as 1
  // From open() until the final answer's headers are in (redirects and
  // interim answers included); 0 for no bound. Past it open() fails with
  // DeadlineError; the body's reads are not bound by it.
  std::int64_t head_timeout_sec = 0;
  // The whole exchange, from open() to the body's end; 0 for no bound. Past it
  // every wait fails with DeadlineError.
  std::int64_t total_timeout_sec = 0;
};

// The time-out of a request's own bound (head_timeout_sec, total_timeout_sec)
// rather than of one socket wait. Its kind name is TimeoutError's: only a
// caller that asks for it tells the two apart.
class DeadlineError : public ErrorKind<DeadlineError, TimeoutError> {
 public:
  static constexpr std::string_view kKind = TimeoutError::kKind;
  using ErrorKind::ErrorKind;
};

// The bound of a short exchange with the update server (the metadata GET, an
// issue report) and of a download's answer head: kExchangeDeadlineFactor x
// the socket time-out (at least 1 s), saturated. Connecting with the TLS
// handshake may take one time-out and the server's first answer another; the
// rest leaves room for a redirect on a poor line, while a server that keeps
// the exchange alive with a trickle is cut off.
inline constexpr std::int64_t kExchangeDeadlineFactor = 4;
std::int64_t exchange_deadline_seconds(std::int64_t timeout_sec) noexcept;

inline constexpr long kMaxRedirects = 10;
inline constexpr std::size_t kDefaultReadSize = 1048576;

// One exchange, opened and waiting for its body to be read. Not copyable;
// destroying it (or close()) ends the transfer.
class HttpResponse {
 public:
  // Sends the request and waits until the final answer's headers are in.
  // Throws the errors listed above.
  static HttpResponse open(const HttpRequest& request);

  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  // The final HTTP status code (after redirects).
  long status() const noexcept;
  // The final status line's reason phrase ("OK"), empty when none was sent.
  const std::string& reason() const noexcept;
  // The final answer's first header of that name (any case), trimmed;
  // empty when absent.
  std::string header(std::string_view name) const;
  // The URL of the final answer (after redirects).
  std::string effective_url() const;

  // Up to `max_bytes` bytes of the body, waiting at most the time-out for
  // them; the empty text at the end of the body. Throws TimeoutError when no
  // byte came in time; a later read() goes on with the same transfer.
  std::string read(std::size_t max_bytes = kDefaultReadSize);
  // The same into `out` (replaced; its capacity is reused).
  void read_into(std::string& out, std::size_t max_bytes = kDefaultReadSize);
  // The same straight into `buffer` (up to `capacity` bytes, at least 1), with
  // no copy in between; returns the count, 0 at the end of the body.
  std::size_t read_some(char* buffer, std::size_t capacity);
  // The rest of the body, without a size limit.
  std::string read_all();

  // Ends the transfer; never fails. A later read throws RuntimeError.
  void close() noexcept;

  class Transfer;

 private:
  explicit HttpResponse(std::unique_ptr<Transfer> transfer) noexcept;
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace orlamo
