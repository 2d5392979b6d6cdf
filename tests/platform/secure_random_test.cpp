#include "platform/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orlamo::platform {
namespace {

TEST(SecureRandomTest, FillsLargeRequestsToTheirEnd) {
  // Above the 32 MiB a single system call hands out, so the tail needs a second call.
  std::vector<unsigned char> bytes(40u << 20, 0);
  fill_secure_random(bytes.data(), bytes.size());
  const auto tail = bytes.end() - 4096;
  EXPECT_TRUE(std::any_of(tail, bytes.end(), [](unsigned char b) { return b != 0; }));
  fill_secure_random(nullptr, 0);
}

}  // namespace
}  // namespace orlamo::platform
