#include "records/random_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orlamo {
namespace {

TEST(RandomNames, EightCharactersCoveringTheWholeAlphabet) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::set<char> seen;
  // 4000 characters: a missing one of the 37 would show with near certainty.
  for (int i = 0; i < 500; ++i) {
    const std::string part = random_name_part();
    ASSERT_EQ(part.size(), 8u);
    for (char c : part) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << part;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(secure_random_bytes(0), "");
  EXPECT_NE(secure_random_bytes(32), secure_random_bytes(32));
}

}  // namespace
}  // namespace orlamo
