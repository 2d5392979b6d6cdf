/*
 * Turns one failed transfer into one thrown error by testing its result code in a fixed order.
 * Time-outs, malformed URLs and refused schemes are settled first, whatever the phase. After them
 * a failure while reading becomes an OSError, and one while opening a URLError.
 */
#include "server/http_errors.h"

#include <string>

#include "platform/socket_error.h"
#include "server/curl_api.h"

namespace orlamo::http_detail {
namespace {

// The resolver's phrase for EAI_NONAME; the library does not pass the
// resolver's own code on.
constexpr int kEaiNoName = -2;
// Lower-cased, both texts contain a marker from network_errors.cpp, so rewording them can change
// how such failures are classified.
constexpr std::string_view kNoNameText = "[Errno -2] Name or service not known";
constexpr std::string_view kNoAnswerText = "Remote end closed connection without response";

bool is_tls_failure(int code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

std::string library_text(const TransferFailure& failure) {
  if (!failure.text.empty()) return std::string(failure.text);
  // A failed transfer means the library was loaded for it.
  return curl_detail::curl_api().easy_strerror(static_cast<CURLcode>(failure.code));
}

// The socket failure as an OSError when the system named one.
ErrorPtr socket_error(const TransferFailure& failure) {
  // Null lets the callers fall through to the library's text.
  if (failure.os_errno == 0) return nullptr;
  return platform::socket_error(failure.os_errno).clone();
}

}  // namespace

void throw_transfer_failure(const TransferFailure& failure, TransferPhase phase) {
  const int code = failure.code;
  if (code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError();
  if (code == CURLE_URL_MALFORMAT) throw ValueError("Malformed URL: " + library_text(failure));
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // One code covers two cases: a first URL with an unusable scheme is the caller's ValueError,
    // while an https request redirected to http is a URLError.
    if (failure.redirected) {
      throw URLError("Redirect refused: an https request follows only https redirects");
    }
    throw ValueError("Unsupported URL scheme: " + library_text(failure));
  }
  // This stands before the resolver and TLS tests so that a broken body never surfaces as a
  // URLError.
  if (phase == TransferPhase::kReading) {
    if (ErrorPtr os = socket_error(failure)) os->raise();
    throw OSError(library_text(failure));
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST) {
    throw URLError(OSError(std::string(kNoNameText), kEaiNoName).clone());
  }
  if (code == CURLE_GOT_NOTHING) throw URLError(OSError(std::string(kNoAnswerText)).clone());
  // Tested before the errno, which would otherwise hide the TLS library's explanation.
  if (is_tls_failure(code)) throw URLError(library_text(failure));
  if (ErrorPtr os = socket_error(failure)) throw URLError(os);
  throw URLError(library_text(failure));
}

}  // namespace orlamo::http_detail
