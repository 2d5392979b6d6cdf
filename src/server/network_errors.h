// Tests that classify a failure: a timed-out read, or a network or server that
// cannot be reached. Pure and never failing.
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace orlamo {

// True for a TimeoutError, or when the error's message (trimmed, lower-cased)
// contains "timed out" or "timeout". Linked errors are not looked at.
bool is_timeout_exception(const std::exception& exc) noexcept;

// True when `exc` or any error linked to it (cause, context, URLError reason)
// says the network or the server is unreachable; HTTPError answers are skipped.
// False for null.
bool is_network_unavailable_error(const Error* exc) noexcept;
inline bool is_network_unavailable_error(const Error& exc) noexcept {
  return is_network_unavailable_error(&exc);
}
inline bool is_network_unavailable_error(const ErrorPtr& exc) noexcept {
  return is_network_unavailable_error(exc.get());
}

namespace detail {
// Whether the lower-cased text contains one of the network-failure markers.
bool looks_like_network_text(std::optional<std::string_view> text) noexcept;

// `exc` and every error linked to it, each object once (by identity), in
// depth-first order: reason before context before cause. Empty for null. The
// pointers live as long as `exc`.
std::vector<const Error*> iter_exception_chain(const Error* exc);
}  // namespace detail

}  // namespace orlamo
