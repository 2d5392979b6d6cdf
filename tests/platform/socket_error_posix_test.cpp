/*
 * Checks that an errno yields its number and system text, without a Windows code; 111 is
 * ECONNREFUSED on Linux.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/socket_error.h"

namespace orlamo::platform {
namespace {

TEST(SocketErrorPosixTest, TheErrnoWithItsText) {
  const OSError refused = socket_error(ECONNREFUSED);
  EXPECT_EQ(refused.message(), "[Errno 111] Connection refused");
  EXPECT_EQ(refused.errno_value(), ECONNREFUSED);
  EXPECT_EQ(refused.winerror(), std::nullopt);
}

}  // namespace
}  // namespace orlamo::platform
