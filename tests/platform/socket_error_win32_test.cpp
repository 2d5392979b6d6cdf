/*
 * Checks that a Winsock code is kept unmapped in both number fields and in the message prefix.
 */
#include <gtest/gtest.h>

#include "platform/socket_error.h"

namespace orlamo::platform {
namespace {

TEST(SocketErrorWin32Test, TheWinsockCodeIsBothNumbers) {
  // WSAECONNREFUSED and WSAETIMEDOUT, as libcurl reports them here.
  for (const long code : {10061L, 10060L}) {
    const OSError error = socket_error(code);
    EXPECT_EQ(error.winerror(), code);
    EXPECT_EQ(error.errno_value(), code);
    EXPECT_TRUE(error.message().starts_with("[WinError " + std::to_string(code) + "] "))
        << error.message();
    // Both codes have five digits, so one prefix length fits either; a longer message has text
    // after it.
    EXPECT_GT(error.message().size(), std::string("[WinError 10061] ").size());
  }
}

}  // namespace
}  // namespace orlamo::platform
