/*
 * Runs one HTTP exchange at a time on libcurl's multi interface and turns its push-style callbacks
 * into blocking reads. HttpResponse::open() builds a Transfer, which pumps the library until the
 * final answer's headers are in; the reads then pump the same transfer for body bytes. The
 * callbacks run on the caller's thread, inside multi_perform or easy_pause, and talk to the
 * waiting code through the Transfer's members alone. Body bytes go straight into the reader's
 * destination during read_some() and into buffer_ otherwise; when neither has room the transfer is
 * paused until a later read resumes it.
 */
#include "server/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "platform/errors.h"
#include "platform/saturating_time.h"
#include "platform/this_process.h"
#include "platform/tls_trust.h"
#include "server/curl_api.h"
#include "server/http_errors.h"
#include "text/text.h"

namespace orlamo {
namespace {

using Clock = std::chrono::steady_clock;
using http_detail::TransferPhase;

// Body bytes held before the transfer is paused: one read's worth.
constexpr std::size_t kBufferLimit = kDefaultReadSize;
// The library's own receive buffer; larger chunks mean fewer callbacks.
constexpr long kReceiveBufferSize = 256 * 1024;
// A longer wait is cut into rounds of at most this length; the callers loop and check their
// deadline again after each round.
constexpr int kMaxPollMs = 1000;

[[noreturn]] void throw_multi_failure(const curl_detail::CurlApi& api, CURLMcode code) {
  throw RuntimeError(std::string("HTTP client failed: ") + api.multi_strerror(code));
}

// Names compare without regard to case, so a caller's "accept" also counts as "Accept" and keeps
// the suppressing entry out of the list.
bool has_header(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(), [&](const auto& header) {
    return to_lower_ascii(header.first) == to_lower_ascii(name);
  });
}

// A bound of the request, counted from its start: the clock's last point when
// unbounded.
struct Bound {
  Clock::time_point at = Clock::time_point::max();
  std::string message;  // the DeadlineError's text
};

// Zero or negative seconds give the default Bound, which no clock reading reaches. With 40 seconds
// the head's text becomes "timed out: no complete answer head within 40 s".
Bound bound_after(Clock::time_point start, std::int64_t seconds, std::string_view what) {
  if (seconds <= 0) return {};
  return {platform::saturating_add(start, platform::seconds_as_milliseconds(seconds)),
          "timed out: " + std::string(what) + " " + std::to_string(seconds) + " s"};
}

// A CR or LF in the name or value would end the line early and start another header, and a colon
// in the name would move the point where name and value divide, so each is refused with
// ValueError.
std::string header_line(const std::string& name, const std::string& value) {
  const auto bad = [](const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
  };
  if (name.empty() || bad(name) || bad(value) || name.find(':') != std::string::npos) {
    throw ValueError("Invalid HTTP header: " + name);
  }
  return name + ": " + value;
}

}  // namespace

// A time-out of 10 gives 40 seconds; 0 or a negative one counts as 1 and gives 4.
std::int64_t exchange_deadline_seconds(std::int64_t timeout_sec) noexcept {
  return platform::saturating_multiply(kExchangeDeadlineFactor,
                                       std::max<std::int64_t>(1, timeout_sec));
}

// The state of one exchange and the owner of its curl handles. A step that waits follows one
// pattern: look at the state the callbacks left, check the deadline, pump, look again.
class HttpResponse::Transfer {
 public:
  explicit Transfer(const HttpRequest& request);
  ~Transfer();
  // The library holds this object's address as callback data, so a Transfer must stay where it was
  // built; HttpResponse moves the pointer to it instead.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void wait_for_headers();
  void read_into(std::string& out, std::size_t max_bytes);
  std::size_t read_some(char* buffer, std::size_t capacity);

  long status() const noexcept { return status_; }
  const std::string& reason() const noexcept { return reason_; }
  std::string header(std::string_view name) const;
  std::string effective_url() const;

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  void take_header_line(std::string_view line);
  void set_options(const HttpRequest& request);
  // Lets the library work for one round: returns when something happened
  // (headers, when `until_headers`), after a wait of at most a second, or at
  // `deadline`.
  void pump(Clock::time_point deadline, bool until_headers);
  void resume();
  // Body bytes are there for the reader: in the buffer or in its destination.
  bool has_body_bytes() const noexcept { return !buffer_.empty() || destination_size_ > 0; }
  // Takes the callback's bytes into the reader's destination; false when
  // they do not fit and must wait for the next read.
  bool take_into_destination(const char* data, std::size_t length);
  [[noreturn]] void throw_failure(TransferPhase phase);
  // The time-out of a wait that ended at its deadline: DeadlineError when
  // `bound` has passed, else the socket time-out.
  [[noreturn]] static void throw_timeout(const Bound& bound);

  const curl_detail::CurlApi& api_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  // The easy handle refers to this list without copying it, so it is freed after that handle.
  curl_slist* header_list_ = nullptr;
  // The library writes its failure text here for as long as the easy handle lives; throw_failure()
  // passes it on.
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds timeout_;
  Bound total_;  // the whole exchange
  Bound head_;   // the final answer's headers: the earlier of its own bound and total_
  bool https_ = false;

  long status_ = 0;
  std::string reason_;
  std::vector<std::pair<std::string, std::string>> headers_;
  // Set at the blank line that ends the final answer's head. From then on status_, reason_ and
  // headers_ no longer change.
  bool headers_done_ = false;
  curl_off_t last_pretransfer_ = 0;
  // Start of the current socket wait while the head is awaited: moved on by each header line and
  // by each newly sent request. The body's reads count from their own start instead.
  Clock::time_point last_activity_;

  // Body bytes that no reader has taken yet. They precede anything the library still holds, so a
  // read must empty this before it takes newer bytes.
  std::string buffer_;
  // The reader's own buffer during read_some(): the callback fills it directly.
  char* destination_ = nullptr;
  std::size_t destination_capacity_ = 0;
  std::size_t destination_size_ = 0;
  // The library holds back a piece that a callback refused; no more body arrives until resume().
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  // A failure inside a callback, rethrown on the caller's side.
  std::exception_ptr callback_error_;
};

HttpResponse::Transfer::Transfer(const HttpRequest& request)
    : api_(curl_detail::curl_api()),
      timeout_(platform::seconds_as_milliseconds(std::max<std::int64_t>(1, request.timeout_sec))) {
  const auto started = Clock::now();
  total_ = bound_after(started, request.total_timeout_sec, "the exchange took more than");
  head_ = bound_after(started, request.head_timeout_sec, "no complete answer head within");
  // When the whole exchange must end before the head's own bound, the head takes over that bound
  // with its message, so the error names the limit that really ran out.
  if (total_.at < head_.at) head_ = total_;
  easy_ = api_.easy_init();
  multi_ = api_.multi_init();
  // Either handle may be missing while the other exists, and the destructor does not run for a
  // constructor that throws, so the one obtained is released here.
  if (!easy_ || !multi_) {
    if (easy_) api_.easy_cleanup(easy_);
    if (multi_) api_.multi_cleanup(multi_);
    throw RuntimeError("HTTP client set-up failed");
  }
  try {
    set_options(request);
  } catch (...) {
    // The destructor will not run here either. The list may be partly built or still null, which
    // slist_free_all accepts.
    api_.slist_free_all(header_list_);
    api_.easy_cleanup(easy_);
    api_.multi_cleanup(multi_);
    throw;
  }
  buffer_.reserve(kBufferLimit);
  api_.multi_add_handle(multi_, easy_);
  last_activity_ = Clock::now();
}

HttpResponse::Transfer::~Transfer() {
  // The order matters: the easy handle leaves the multi handle before it is cleaned up, and the
  // header list goes last because the easy handle points to it.
  api_.multi_remove_handle(multi_, easy_);
  api_.easy_cleanup(easy_);
  api_.multi_cleanup(multi_);
  api_.slist_free_all(header_list_);
}

void HttpResponse::Transfer::set_options(const HttpRequest& request) {
  // Everything before the first colon is the scheme, compared in lower case; a URL without a colon
  // yields an empty scheme and is refused.
  const auto colon = request.url.find(':');
  const std::string scheme =
      colon == std::string::npos ? std::string() : to_lower_ascii(request.url.substr(0, colon));
  // The library would guess a scheme for "host/path"; only explicit ones count.
  if (scheme != "http" && scheme != "https") {
    throw ValueError("Unsupported URL scheme: '" + scheme + "'");
  }
  https_ = scheme == "https";
  if (request.method != "GET" && request.method != "POST") {
    throw ValueError("Unsupported HTTP method: " + request.method);
  }

  for (const auto& [name, value] : request.headers) {
    header_list_ = api_.slist_append(header_list_, header_line(name, value).c_str());
  }
  // The library's own defaults would add headers the caller did not name.
  if (!has_header(request, "Accept")) header_list_ = api_.slist_append(header_list_, "Accept:");
  // A name with nothing after the colon removes the library's own header. Without this entry a
  // larger POST could send "Expect: 100-continue" and wait for an interim answer before its body.
  header_list_ = api_.slist_append(header_list_, "Expect:");
  if (request.method == "POST" && !has_header(request, "Content-Type")) {
    // Otherwise the library would label the POST body as form data.
    header_list_ = api_.slist_append(header_list_, "Content-Type:");
  }

  api_.easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
  api_.easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not undo the https the policy checked on the first URL.
  api_.easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, https_ ? "https" : "http,https");
  api_.easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  api_.easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
  api_.easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  api_.easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  api_.easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // long has 32 bits on some platforms, where a huge time-out in milliseconds would wrap; it is
  // capped at the largest long instead.
  api_.easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(
                       std::min<std::int64_t>(timeout_.count(), std::numeric_limits<long>::max())));
  // Keeps the library from using signals for its time-outs, which would affect the whole process
  // and its other threads.
  api_.easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  api_.easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  api_.easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  // The library ignores SSL_CERT_FILE by itself; tests trust their CA through it.
  if (const auto bundle = platform::get_env("SSL_CERT_FILE"); bundle && !bundle->empty()) {
    api_.easy_setopt(easy_, CURLOPT_CAINFO, bundle->c_str());
  } else if (platform::tls_uses_system_store()) {
    api_.easy_setopt(easy_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  api_.easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  api_.easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  api_.easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  api_.easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  api_.easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  api_.easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    api_.easy_setopt(easy_, CURLOPT_POST, 1L);
    // The size is set before the copy below, which relies on it: without it the library would
    // measure the body up to its first zero byte. The copy lets the request's body go away after
    // this call.
    api_.easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api_.easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    api_.easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  }
}

// An exception must not pass through the library's C code, so it is stored for the caller's side.
// Returning 0 instead of the length makes the library abort the transfer.
std::size_t HttpResponse::Transfer::on_header(char* data, std::size_t size, std::size_t count,
                                              void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  try {
    transfer->take_header_line(std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    transfer->callback_error_ = std::current_exception();
    return 0;
  }
}

void HttpResponse::Transfer::take_header_line(std::string_view line) {
  last_activity_ = Clock::now();
  if (headers_done_) return;  // trailers of a chunked body
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found"; "HTTP/1.1 200" leaves the
  // reason empty. Clearing first keeps headers of a redirect or interim answer out of the final
  // one.
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim one, a redirect, or the final one.
    headers_.clear();
    reason_.clear();
    status_ = 0;
    const auto code_at = line.find(' ');
    if (code_at != std::string_view::npos) {
      const std::string_view rest = line.substr(code_at + 1);
      const auto reason_at = rest.find(' ');
      status_ = std::strtol(std::string(rest.substr(0, reason_at)).c_str(), nullptr, 10);
      if (reason_at != std::string_view::npos) reason_ = trim(rest.substr(reason_at + 1));
    }
    return;
  }
  if (line.empty()) {
    // The head is final unless another answer will follow: a 100 or a 302 with Location keeps the
    // wait going, while a 304 without Location ends it and is then reported as HTTPError.
    const bool interim = status_ >= 100 && status_ < 200;
    // The library follows every 3xx answer that names a Location.
    const bool followed = status_ >= 300 && status_ < 400 && !header("Location").empty();
    if (!interim && !followed) headers_done_ = true;
    return;
  }
  // The first colon divides name from value, so "ETag: a:b" keeps "a:b". Lines without a colon are
  // skipped, and repeated names are all kept in order.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers_.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
}

// Must take a piece whole or not at all, because a paused piece is delivered again in full.
std::size_t HttpResponse::Transfer::on_body(char* data, std::size_t size, std::size_t count,
                                            void* self) noexcept {
  auto* transfer = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  if (transfer->destination_ != nullptr) {
    if (transfer->take_into_destination(data, length)) return length;
    transfer->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // An empty buffer accepts a piece of any size, so a resumed transfer always gets on. With
  // 900,000 bytes held, a piece of 200,000 would pass the limit of 1,048,576 and pauses the
  // transfer.
  if (!transfer->buffer_.empty() && transfer->buffer_.size() + length > kBufferLimit) {
    // Full: the library keeps these bytes and hands them over again on resume.
    transfer->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    transfer->buffer_.append(data, length);
    return length;
  } catch (...) {
    transfer->callback_error_ = std::current_exception();
    return 0;
  }
}

bool HttpResponse::Transfer::take_into_destination(const char* data, std::size_t length) {
  const std::size_t room = destination_capacity_ - destination_size_;
  if (length <= room) {
    std::memcpy(destination_ + destination_size_, data, length);
    destination_size_ += length;
    return true;
  }
  // Nothing has been copied at this point, so the refused piece can come again complete. With a
  // capacity of 1000 and 600 bytes taken, another 600 do not fit and wait for the next read.
  if (destination_size_ > 0) return false;
  // A piece larger than the whole destination: the rest waits in the buffer.
  std::memcpy(destination_, data, room);
  // With a capacity of 100, a piece of 250 fills the destination and leaves 150 in buffer_, which
  // the next two reads of that size return as 100 and 50.
  destination_size_ = room;
  try {
    buffer_.append(data + room, length - room);
  } catch (...) {
    callback_error_ = std::current_exception();
  }
  return true;
}

// Performs first and waits second, so that work already possible is done before any sleep. It
// decides nothing about success: callers read done_, result_ and the buffers afterwards.
void HttpResponse::Transfer::pump(Clock::time_point deadline, bool until_headers) {
  int running = 0;
  CURLMcode code = api_.multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* message = api_.multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      done_ = true;
      result_ = message->data.result;
    }
  }
  if (code != CURLM_OK) throw_multi_failure(api_, code);
  // Polling now could sleep for up to a second although the caller already has something to act
  // on.
  if (done_ || has_body_bytes() || callback_error_ || (until_headers && headers_done_)) return;
  if (until_headers) {
    // Sending a request (the first or one after a redirect) counts as activity.
    curl_off_t pretransfer = 0;
    // The pre-transfer time changes when a request is about to be sent, which gives the answer a
    // time-out of its own. With 10 seconds and a connection made after 7, the answer may take
    // until second 17, unless head_ ends sooner.
    api_.easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer != last_pretransfer_) {
      last_pretransfer_ = pretransfer;
      last_activity_ = Clock::now();
      deadline = std::min(head_.at, platform::saturating_add(last_activity_, timeout_));
    }
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already passed gives 0, a poll without waiting; 2500 ms left gives 1000, and the
  // caller's loop comes back for the rest.
  const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, kMaxPollMs));
  code = api_.multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
  if (code != CURLM_OK) throw_multi_failure(api_, code);
}

void HttpResponse::Transfer::resume() {
  // Cleared before the call, since easy_pause may run on_body at once, and that may pause the
  // transfer again; clearing it afterwards would lose the new pause and the transfer would stall.
  paused_ = false;
  const CURLcode code = api_.easy_pause(easy_, CURLPAUSE_CONT);
  // A transfer that cannot be resumed will bring no more data, so the failure is recorded as its
  // end, unless a result is there already.
  if (code != CURLE_OK && !done_) {
    done_ = true;
    result_ = code;
  }
}

void HttpResponse::Transfer::throw_failure(TransferPhase phase) {
  // When a callback failed, the library knows just that a write was refused; the stored exception
  // tells the real cause and goes first.
  if (callback_error_) std::rethrow_exception(callback_error_);
  long os_errno = 0;
  api_.easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
  long redirects = 0;
  api_.easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
  char* redirect_url = nullptr;
  api_.easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &redirect_url);
  http_detail::throw_transfer_failure(
      {.code = result_,
       .os_errno = os_errno,
       .text = error_buffer_,
       .redirected = redirects > 0 || redirect_url != nullptr},
      phase);
}

void HttpResponse::Transfer::throw_timeout(const Bound& bound) {
  // Both limits can lie behind by now; the request's own bound then wins over the socket time-out.
  if (Clock::now() >= bound.at) throw DeadlineError(bound.message);
  throw TimeoutError();
}

void HttpResponse::Transfer::wait_for_headers() {
  for (;;) {
    if (callback_error_) std::rethrow_exception(callback_error_);
    // Checked before a failed result: a transfer that broke off after its head still opens, and
    // the reads hand out what arrived before they report the failure.
    if (headers_done_ || (done_ && result_ == CURLE_OK)) break;
    if (done_) throw_failure(TransferPhase::kOpening);
    // Computed anew each round, since header lines move last_activity_. A trickle of them can
    // extend the socket wait but never passes head_.at, which stays fixed.
    const auto deadline = std::min(head_.at, platform::saturating_add(last_activity_, timeout_));
    if (Clock::now() >= deadline) throw_timeout(head_);
    pump(deadline, true);
  }
  // Reached once the redirects are done, so a 3xx here is one that was not followed. The body of a
  // refused answer is not read.
  if (status_ < 200 || status_ > 299) throw HTTPError(status_, reason_);
}

void HttpResponse::Transfer::read_into(std::string& out, std::size_t max_bytes) {
  // Fixed once per call: the wait for the first byte is limited, and the next call gets a fresh
  // time-out within the same total bound.
  const auto deadline = std::min(total_.at, platform::saturating_add(Clock::now(), timeout_));
  for (;;) {
    // Bytes at hand come before any error, end or deadline check, so whatever was received ahead
    // of a failure still reaches the caller.
    if (!buffer_.empty()) {
      if (buffer_.size() <= max_bytes) {
        // Hand the bytes over without a copy; the caller's old storage comes back.
        out.clear();
        out.swap(buffer_);
        // The storage swapped in is the caller's and may be small; reserving here spares the
        // callback repeated growth.
        if (buffer_.capacity() < kBufferLimit) buffer_.reserve(kBufferLimit);
      } else {
        out.assign(buffer_, 0, max_bytes);
        buffer_.erase(0, max_bytes);
      }
      // Resumed after the bytes were taken out, because the held piece may arrive during this call
      // and needs the room. It goes behind any rest left in buffer_, so the order holds.
      if (paused_) resume();
      return;
    }
    if (callback_error_) std::rethrow_exception(callback_error_);
    if (done_) {
      if (result_ != CURLE_OK) throw_failure(TransferPhase::kReading);
      out.clear();
      return;
    }
    // read_some() can leave the transfer paused with buffer_ empty. The loop then looks again, as
    // the resume may have delivered bytes or ended the transfer.
    if (paused_) {
      resume();
      continue;
    }
    if (Clock::now() >= deadline) throw_timeout(total_);
    pump(deadline, false);
  }
}

std::size_t HttpResponse::Transfer::read_some(char* buffer, std::size_t capacity) {
  // Older bytes first: the destination is offered to the callback only once buffer_ is empty. A
  // paused transfer is left so here, for the call that finds the buffer drained.
  if (!buffer_.empty()) {
    const std::size_t count = std::min(capacity, buffer_.size());
    std::memcpy(buffer, buffer_.data(), count);
    buffer_.erase(0, count);
    return count;
  }
  const auto deadline = std::min(total_.at, platform::saturating_add(Clock::now(), timeout_));
  destination_ = buffer;
  destination_capacity_ = capacity;
  destination_size_ = 0;
  // The destination is the caller's only while this call runs.
  struct Release {
    Transfer& transfer;
    // Runs on a throw as well. A pointer left behind would let a later callback write into memory
    // the caller may have released.
    ~Release() {
      transfer.destination_ = nullptr;
      transfer.destination_capacity_ = 0;
    }
  } release{*this};
  for (;;) {
    // A resumed transfer hands its held bytes over at once, into the destination.
    if (paused_ && destination_size_ == 0) resume();
    // Reset to 0 while returning, or has_body_bytes() would go on reporting these bytes and later
    // pumps would return without waiting.
    if (destination_size_ > 0) return std::exchange(destination_size_, 0);
    if (callback_error_) std::rethrow_exception(callback_error_);
    if (done_) {
      if (result_ != CURLE_OK) throw_failure(TransferPhase::kReading);
      return 0;
    }
    if (Clock::now() >= deadline) throw_timeout(total_);
    pump(deadline, false);
  }
}

// Of several headers with the same name the first counts. take_header_line() also uses this while
// the head is still coming in, to look for Location.
std::string HttpResponse::Transfer::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers_) {
    if (to_lower_ascii(key) == wanted) return value;
  }
  return {};
}

std::string HttpResponse::Transfer::effective_url() const {
  char* url = nullptr;
  api_.easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  // The text belongs to the easy handle, so a copy is returned that outlives the transfer.
  return url ? url : "";
}

// If the wait throws, the unique_ptr ends the transfer and releases its handles; a caller never
// sees a half-open response.
HttpResponse HttpResponse::open(const HttpRequest& request) {
  auto transfer = std::make_unique<Transfer>(request);
  transfer->wait_for_headers();
  return HttpResponse(std::move(transfer));
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) noexcept
    : transfer_(std::move(transfer)) {}
// These are defined here, where Transfer is a complete type, because unique_ptr needs that to
// delete it. A moved-from response holds no transfer and behaves like a closed one.
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const noexcept { return transfer_ ? transfer_->status() : 0; }

const std::string& HttpResponse::reason() const noexcept {
  static const std::string kNone;
  return transfer_ ? transfer_->reason() : kNone;
}

std::string HttpResponse::header(std::string_view name) const {
  return transfer_ ? transfer_->header(name) : std::string();
}

std::string HttpResponse::effective_url() const {
  return transfer_ ? transfer_->effective_url() : std::string();
}

void HttpResponse::read_into(std::string& out, std::size_t max_bytes) {
  if (!transfer_) throw RuntimeError("Read from a closed HTTP response");
  // A limit of 0 is raised to 1: an empty result means the end of the body and must not come from
  // an empty request.
  transfer_->read_into(out, std::max<std::size_t>(1, max_bytes));
}

std::size_t HttpResponse::read_some(char* buffer, std::size_t capacity) {
  if (!transfer_) throw RuntimeError("Read from a closed HTTP response");
  return transfer_->read_some(buffer, std::max<std::size_t>(1, capacity));
}

std::string HttpResponse::read(std::size_t max_bytes) {
  std::string out;
  read_into(out, max_bytes);
  return out;
}

// An empty chunk comes only at the body's end, so the loop cannot stop early. The time-out applies
// to each read, and a failure on the way discards what was gathered.
std::string HttpResponse::read_all() {
  std::string all;
  std::string chunk;
  for (;;) {
    read_into(chunk);
    if (chunk.empty()) return all;
    all += chunk;
  }
}

// Destroying the Transfer breaks off a body not yet read; calling this again does nothing.
void HttpResponse::close() noexcept { transfer_.reset(); }

}  // namespace orlamo
