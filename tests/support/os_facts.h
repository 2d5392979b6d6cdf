// How the operating system's failures read on this platform, for assertions
// that hold on POSIX and on Windows alike.
#pragma once

#include <string>

#include "platform/errors.h"

namespace orlamo::test {

// A connection refused on 127.0.0.1: the error number that the OSError keeps
// (ECONNREFUSED, or WSAECONNREFUSED on Windows) and its message text.
int refused_connection_errno();
std::string refused_connection_message();

// The bracketed start of an OSError's message: "[Errno N] " from its errno,
// or on Windows "[WinError N] " from its Windows code.
std::string os_error_prefix(const OSError& error);

// A program's text output as written on POSIX: Windows text streams end their
// lines with "\r\n".
std::string from_text_mode(std::string text);

// True when the tests run under wine, where a few system behaviours differ
// from Windows; a test that meets one says so when it skips.
bool running_under_wine();

}  // namespace orlamo::test
