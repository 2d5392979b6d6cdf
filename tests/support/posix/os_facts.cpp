/*
 * Gives the Linux forms of system errors: a refused connection is errno 111, and an OSError
 * without an errno reads "[Errno ?] ". Text passes through unchanged.
 */
#include "support/os_facts.h"

namespace orlamo::test {

int refused_connection_errno() { return 111; }

std::string refused_connection_message() { return "[Errno 111] Connection refused"; }

std::string os_error_prefix(const OSError& error) {
  return "[Errno " + (error.errno_value() ? std::to_string(*error.errno_value()) : std::string("?")) + "] ";
}

std::string from_text_mode(std::string text) { return text; }

bool running_under_wine() { return false; }

}  // namespace orlamo::test
