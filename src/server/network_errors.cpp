/*
 * Decides from an error object whether a time-out or an unreachable network lies behind it. The
 * network test flattens the error and everything linked to it into a list, then judges each entry
 * by its type, its error numbers and finally its text. Allocation failures inside the tests count
 * as "no", which keeps them usable in error handlers.
 */
#include "server/network_errors.h"

#include <array>
#include <cerrno>
#include <unordered_set>

#include "text/text.h"

namespace orlamo {

namespace {

// The markers name the phrases of resolvers, sockets and HTTP clients that
// mean "cannot reach"; the order only decides which match is found first.
constexpr std::array<std::string_view, 21> kMarkers = {
    "timed out",
    "timeout",
    "name or service not known",
    "temporary failure in name resolution",
    "getaddrinfo failed",
    "nodename nor servname provided",
    "network is unreachable",
    "no route to host",
    "connection refused",
    "connection reset",
    "connection aborted",
    "failed to establish a new connection",
    "remote end closed connection without response",
    "winerror 10051",
    "winerror 10060",
    "winerror 10061",
    "winerror 10065",
    "winerror 11001",
    "[errno 110]",
    "[errno 111]",
    "[errno 113]",
};

// System errno values and Windows codes are kept apart because OSError carries them in separate
// optional fields.
constexpr std::array<int, 6> kErrnoSet = {ENETUNREACH,  EHOSTUNREACH, ETIMEDOUT,
                                          ECONNREFUSED, ECONNRESET,   ENETDOWN};
constexpr std::array<int, 5> kWinerrorSet = {10051, 10060, 10061, 10065, 11001};

template <std::size_t N>
bool contains(const std::array<int, N>& set, const std::optional<int>& value) {
  // An error without a number matches no set.
  if (!value) return false;
  for (int member : set) {
    if (member == *value) return true;
  }
  return false;
}

bool decides_unreachable(const Error& err) {
  if (const auto* os = dynamic_cast<const OSError*>(&err)) {
    if (dynamic_cast<const TimeoutError*>(os) != nullptr) return true;
    if (contains(kErrnoSet, os->errno_value()) || contains(kWinerrorSet, os->winerror())) {
      return true;
    }
  }
  if (const auto* url = dynamic_cast<const URLError*>(&err)) {
    // Only a textual reason is judged here; a reason that is itself an error gets its own entry in
    // the chain.
    const auto* text = std::get_if<std::string>(&url->reason());
    if (text != nullptr && detail::looks_like_network_text(*text)) return true;
  }
  // The message is tried for each error type, so "[Errno 111] Connection refused" is recognised
  // even when no errno was stored.
  return detail::looks_like_network_text(err.message());
}

}  // namespace

bool is_timeout_exception(const std::exception& exc) noexcept {
  if (dynamic_cast<const TimeoutError*>(&exc) != nullptr) return true;
  try {
    const std::string text = to_lower_ascii(trim(exc.what()));
    return text.find("timed out") != std::string::npos || text.find("timeout") != std::string::npos;
  } catch (...) {
    return false;
  }
}

bool detail::looks_like_network_text(std::optional<std::string_view> text) noexcept {
  if (!text || text->empty()) return false;
  try {
    // The markers are written in lower case, and a new one must be too, or it can never match.
    const std::string lowered = to_lower_ascii(*text);
    for (std::string_view marker : kMarkers) {
      if (lowered.find(marker) != std::string::npos) return true;
    }
  } catch (...) {
  }
  return false;
}

std::vector<const Error*> detail::iter_exception_chain(const Error* exc) {
  std::vector<const Error*> result;
  if (exc == nullptr) return result;
  std::vector<const Error*> stack{exc};
  std::unordered_set<const Error*> seen;
  while (!stack.empty()) {
    const Error* err = stack.back();
    stack.pop_back();
    // Links may share an error or form a loop; skipping objects already seen lists each once and
    // guarantees an end.
    if (!seen.insert(err).second) continue;
    result.push_back(err);
    // The stack is last in, first out, so the links are pushed in reverse of the promised order.
    // An error with cause B, context C and reason D yields itself, D, C, B, with the links of D
    // coming before C.
    if (err->cause()) stack.push_back(err->cause().get());
    if (err->context()) stack.push_back(err->context().get());
    if (const auto* url = dynamic_cast<const URLError*>(err)) {
      if (const auto* reason = std::get_if<ErrorPtr>(&url->reason()); reason && *reason) {
        stack.push_back(reason->get());
      }
    }
  }
  return result;
}

// The first entry that decides ends the search. HTTPError entries must be passed over before the
// text test, since a reason phrase such as "Gateway Timeout" would match the "timeout" marker
// although the server did answer.
bool is_network_unavailable_error(const Error* exc) noexcept {
  try {
    for (const Error* err : detail::iter_exception_chain(exc)) {
      // The server answered: that is no network failure, but what it was raised
      // from, or raised with, still counts.
      if (dynamic_cast<const HTTPError*>(err) != nullptr) continue;
      if (decides_unreachable(*err)) return true;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace orlamo
