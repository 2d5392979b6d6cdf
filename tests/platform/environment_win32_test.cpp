/*
 * Checks the Windows rules for environment names and text: names match without regard to case, and
 * values survive the trip through the process environment as UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/this_process.h"
#include "support/scoped_env.h"

namespace orlamo::platform {
namespace {

TEST(EnvironmentWin32Test, NamesCompareWithoutRegardToCase) {
  Environment env;
  env.set("Path", "first");
  env.set("TRESKAPP_X", "1");
  // Matches the existing "Path" entry. The value changes, but the first spelling and position
  // stay.
  env.set("PATH", "second");
  env.set("Ключ", "ru");
  EXPECT_EQ(env.entries(), (std::vector<Environment::Entry>{
                               {"Path", "second"}, {"TRESKAPP_X", "1"}, {"Ключ", "ru"}}));
  EXPECT_EQ(env.get("path"), "second");
  EXPECT_EQ(env.get("КЛЮЧ"), "ru") << "beyond ASCII too";
  env.remove("treskapp_x");
  EXPECT_EQ(env.get("TRESKAPP_X"), std::nullopt);
  // A name that is merely a prefix of another must not match.
  EXPECT_FALSE(Environment::same_name("A", "AB"));
}

TEST(EnvironmentWin32Test, ProcessEnvironmentReadsBackAsUtf8) {
  test::ScopedEnv scoped;
  // The value holds an "=", so an entry has to be split at the first one after the name.
  scoped.set("ORLAMO_ENV_TEST_SET", "значение a=b");
  scoped.set("ORLAMO_ENV_TEST_EMPTY", "");
  scoped.set("ORLAMO_ENV_TEST_UNSET", std::nullopt);
  const Environment env = Environment::current();
  EXPECT_EQ(env.get("orlamo_env_test_set"), "значение a=b");
  EXPECT_EQ(env.get("ORLAMO_ENV_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("ORLAMO_ENV_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(get_env("Orlamo_Env_Test_Set"), "значение a=b");
  EXPECT_EQ(get_env("ORLAMO_ENV_TEST_EMPTY"), "");
  EXPECT_EQ(get_env("ORLAMO_ENV_TEST_UNSET"), std::nullopt);
  // Windows keeps hidden entries such as "=C:=C:\folder". Splitting those at their first "=" would
  // give an empty name.
  for (const auto& [name, value] : env.entries()) EXPECT_FALSE(name.empty()) << value;
}

}  // namespace
}  // namespace orlamo::platform
