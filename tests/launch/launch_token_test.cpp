/*
 * Checks that creating a launch authorisation returns a token and stores the same token in an
 * encrypted record, which is then loaded back and compared field by field. The tests steer the
 * target folder through LOCALAPPDATA and pass a separate app folder, so a record in the wrong
 * place shows up. A capturing logger shows what is reported on success and that a failure logs
 * nothing.
 */
#include "launch/launch_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/errors.h"
#include "records/files.h"
#include "config/settings.h"
#include "platform/this_process.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orlamo {
namespace {

namespace fs = std::filesystem;

// regex_match has to cover the whole string, so 42 characters, or 43 followed by "=" padding, both
// fail.
bool is_launch_token(const std::string& token) {
  return std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}"));
}

TEST(LaunchTokenTest, WritesTheEncryptedRecordUnderThePerUserFolder) {
  test::TempDir local;
  test::TempDir app;
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", local.path().string());
  test::CapturingLogger log;

  // The clock is read on both sides of the call, so the time checks below hold even if a second
  // ticks over in between.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const LaunchAuth auth = create_start_launch_auth(app.path(), log);
  const auto after = static_cast<std::int64_t>(std::time(nullptr));

  EXPECT_TRUE(is_launch_token(auth.token)) << auth.token;
  EXPECT_EQ(auth.auth_path.parent_path(), local / "OrlamoClient" / "runtime");
  const std::string name = auth.auth_path.filename().string();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(name, parts, std::regex(R"(start_launch_(\d+)_(\d+)\.json)"))) << name;
  EXPECT_EQ(std::stol(parts[1]), platform::current_process_id());
  const std::int64_t millis = std::stoll(parts[2]);
  // Both bounds are whole seconds. If before and after are both 1000, the name may carry 1000000
  // to 1000999, hence the strict limit at (after + 1) * 1000.
  EXPECT_GE(millis, before * 1000);
  EXPECT_LT(millis, (after + 1) * 1000);

  EXPECT_EQ(test::read_file(auth.auth_path).substr(0, 5), LOCAL_STATE_MAGIC);
  const JsonObject record = load_json_file(auth.auth_path);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  // Comparing vectors fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "expires_at", "created_at_utc", "source"}));
  EXPECT_EQ(record["token"], auth.token);
  ASSERT_TRUE(record["expires_at"].is_number_integer());
  // The record expires 180 seconds after creation. The range allows for the second in which the
  // call ran.
  EXPECT_GE(record["expires_at"].get<std::int64_t>(), before + 180);
  EXPECT_LE(record["expires_at"].get<std::int64_t>(), after + 180);
  EXPECT_TRUE(std::regex_match(record["created_at_utc"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(record["source"], "start.py");

  EXPECT_EQ(log.messages(), std::vector<std::string>{"Launch auth file created: " + auth.auth_path.string()});
  EXPECT_FALSE(fs::exists(app / "runtime"));
}

TEST(LaunchTokenTest, WithoutPerUserFolderUsesRuntimeInTheAppFolder) {
  // An empty variable has to behave like an unset one, otherwise the path would be built from an
  // empty base.
  const std::vector<std::optional<std::string>> values = {std::nullopt, ""};
  for (const auto& value : values) {
    test::TempDir app;
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", value);
    test::CapturingLogger log;
    const LaunchAuth auth = create_start_launch_auth(app.path(), log);
    EXPECT_EQ(auth.auth_path.parent_path(), app / "runtime") << (value ? "empty" : "unset");
    EXPECT_TRUE(fs::is_regular_file(auth.auth_path));
  }
}

TEST(LaunchTokenTest, BlockedPerUserFolderRaisesAndWritesNothingElsewhere) {
  test::TempDir local;
  test::TempDir app;
  // A plain file with the folder's name makes creating the folder fail.
  test::write_file(local / "OrlamoClient", "a file where the folder should be");
  test::ScopedEnv env;
  env.set("LOCALAPPDATA", local.path().string());
  test::CapturingLogger log;
  try {
    create_start_launch_auth(app.path(), log);
    FAIL() << "no error";
  } catch (const OSError& error) {
    EXPECT_TRUE(error.errno_value().has_value());
    EXPECT_NE(error.message().find((local / "OrlamoClient").string()), std::string::npos)
        << error.message();
  }
  // A folder that is set but unusable is an error. Only an unset or empty variable leads to the
  // app folder.
  EXPECT_TRUE(fs::is_empty(app.path()));
  EXPECT_TRUE(log.messages().empty());
}

TEST(LaunchTokenTest, TokensAreUrlSafeAndFreshEachTime) {
  // Enough tokens that a "+" or "/" left unmapped would show.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = make_launch_token();
    EXPECT_TRUE(is_launch_token(token)) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so a single repeated token would leave fewer than 64.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace orlamo
