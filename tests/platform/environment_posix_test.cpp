/*
 * Checks the Environment copy on POSIX: reading from the running process, keeping insertion order
 * while editing, and case-sensitive names.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.h"

namespace orlamo::platform {
namespace {

TEST(EnvironmentTest, CopyOfThisProcessSeesSetAndUnsetVariables) {
  test::ScopedEnv scoped;
  scoped.set("ORLAMO_ENV_TEST_SET", "a=b c");
  // An empty variable counts as present: it reads back as "" and not as nullopt.
  scoped.set("ORLAMO_ENV_TEST_EMPTY", "");
  scoped.set("ORLAMO_ENV_TEST_UNSET", std::nullopt);
  const Environment env = Environment::current();
  EXPECT_EQ(env.get("ORLAMO_ENV_TEST_SET"), "a=b c");
  EXPECT_EQ(env.get("ORLAMO_ENV_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("ORLAMO_ENV_TEST_UNSET"), std::nullopt);
}

TEST(EnvironmentTest, SetReplacesInPlaceOrAppends) {
  Environment env;
  env.set("A", "1");
  env.set("B", "2");
  env.set("C", "3");
  // A changed value keeps its place, so A stays first instead of moving behind C.
  env.set("A", "changed");
  env.set("D", "4");
  EXPECT_EQ(env.entries(), (std::vector<Environment::Entry>{{"A", "changed"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}));
  env.remove("B");
  // Removing a name that is not there has no effect and raises no error.
  env.remove("missing");
  EXPECT_EQ(env.entries(), (std::vector<Environment::Entry>{{"A", "changed"}, {"C", "3"}, {"D", "4"}}));
  EXPECT_EQ(env.get("a"), std::nullopt) << "names are exact on this platform";
}

}  // namespace
}  // namespace orlamo::platform
