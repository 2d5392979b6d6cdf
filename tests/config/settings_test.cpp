/*
 * Checks how environment variables become the startup settings, and the small text, number, time
 * and key functions used along with them. The settings tests change variables through SettingsEnv,
 * call reload and then read startup_settings; a variable set without a reload does not reach the
 * settings. One test makes a reload fail to show that the earlier settings survive. The remaining
 * tests call their functions directly with tables of inputs, many of them at the edges of what is
 * accepted.
 */
#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <regex>

#include "platform/errors.h"
#include "config/state_key.h"
#include "support/settings_env.h"

namespace orlamo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each environment setting as text, by its variable's name.
std::string setting_text(const StartupSettings& s, const std::string& variable) {
  // The keys are the variables' names, so a table row can use one string both to set a variable
  // and to read back its setting. Flags pass through std::to_string and come out as "1" or "0". A
  // name that is not listed makes at throw.
  const std::map<std::string, std::function<std::string()>> fields{
      {"TRESKAPP_SERVER_BASE_URL", [&] { return s.DEFAULT_SERVER_BASE_URL; }},
      {"TRESKAPP_BOOTSTRAP_METADATA_PATH", [&] { return s.DEFAULT_METADATA_PATH; }},
      {"TRESKAPP_APP_EXE_NAME", [&] { return s.DEFAULT_APP_EXE_NAME; }},
      {"TRESKAPP_START_STATE_FILE", [&] { return s.DEFAULT_STATE_FILE_NAME; }},
      {"TRESKAPP_START_VERSION_FILE", [&] { return s.DEFAULT_VERSION_FILE_NAME; }},
      {"TRESKAPP_START_TIMEOUT_SEC", [&] { return std::to_string(s.DEFAULT_TIMEOUT_SEC); }},
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", [&] { return std::to_string(s.DEFAULT_MAX_DOWNLOAD_MB); }},
      {"TRESKAPP_REQUIRE_HTTPS", [&] { return std::to_string(s.DEFAULT_REQUIRE_HTTPS); }},
      {"TRESKAPP_REQUIRE_UPDATE_SIGNATURE",
       [&] { return std::to_string(s.DEFAULT_REQUIRE_SIGNATURE); }},
      {"TRESKAPP_ALLOW_CROSS_HOST_UPDATE",
       [&] { return std::to_string(s.DEFAULT_ALLOW_CROSS_HOST); }},
      {"TRESKAPP_UPDATE_PUBKEY_PEM", [&] { return s.DEFAULT_UPDATE_PUBKEY_PEM; }},
      {"TRESKAPP_START_LOG_LEVEL", [&] { return s.DEFAULT_LOG_LEVEL; }},
      {"TRESKAPP_START_LOG_CONSOLE", [&] { return std::to_string(s.DEFAULT_LOG_CONSOLE); }},
      {"TRESKAPP_START_ENABLE_LOGS", [&] { return std::to_string(s.DEFAULT_ENABLE_LOGS); }},
      {"TRESKAPP_START_SHOW_UI", [&] { return std::to_string(s.DEFAULT_SHOW_UI); }},
      {"TRESKAPP_START_WAIT_APP_READY_SEC",
       [&] { return std::to_string(s.DEFAULT_WAIT_APP_READY_SEC); }},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES",
       [&] { return std::to_string(s.DEFAULT_REDOWNLOAD_RETRIES); }},
      {"TRESKAPP_START_STRICT_UPDATE", [&] { return std::to_string(s.DEFAULT_STRICT_UPDATE); }},
      {"TRESKAPP_ENFORCE_START_LAUNCH",
       [&] { return std::to_string(s.DEFAULT_ENFORCE_START_LAUNCH); }},
      {"TRESKAPP_7Z_PATH", [&] { return s.DEFAULT_7Z_PATH; }},
      {"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS",
       [&] { return s.DEFAULT_DOWNLOAD_FALLBACK_PATHS_RAW; }},
  };
  return fields.at(variable)();
}

// Creating SettingsEnv is enough to get the built-in values here; no reload comes before the first
// checks. The numbers are the raw settings, so the download limit is still in megabytes.
TEST(StartupSettings, WithoutVariablesEverySettingHasItsBuiltInValue) {
  test::SettingsEnv env;
  const StartupSettings& s = startup_settings();
  EXPECT_THAT(s.DEFAULT_SERVER_BASE_URL, ::testing::StartsWith("https://"));
  // Normalising must change nothing, which means the built-in address has no trailing slash and no
  // outer blanks.
  EXPECT_EQ(normalize_base_url(s.DEFAULT_SERVER_BASE_URL), s.DEFAULT_SERVER_BASE_URL);
  const std::map<std::string, std::string> expected{
      {"TRESKAPP_BOOTSTRAP_METADATA_PATH", "/api/client/bootstrap/latest"},
      {"TRESKAPP_APP_EXE_NAME", "Tresk.exe"},
      {"TRESKAPP_START_STATE_FILE", "start_state.json"},
      {"TRESKAPP_START_VERSION_FILE", "Tresk.version"},
      {"TRESKAPP_START_TIMEOUT_SEC", "12"},
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", "2048"},
      {"TRESKAPP_REQUIRE_HTTPS", "1"},
      {"TRESKAPP_REQUIRE_UPDATE_SIGNATURE", "0"},
      {"TRESKAPP_ALLOW_CROSS_HOST_UPDATE", "0"},
      {"TRESKAPP_UPDATE_PUBKEY_PEM", ""},
      {"TRESKAPP_START_LOG_LEVEL", "INFO"},
      {"TRESKAPP_START_LOG_CONSOLE", "0"},
      {"TRESKAPP_START_ENABLE_LOGS", "0"},
      {"TRESKAPP_START_SHOW_UI", "1"},
      {"TRESKAPP_START_WAIT_APP_READY_SEC", "15"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "2"},
      {"TRESKAPP_START_STRICT_UPDATE", "0"},
      {"TRESKAPP_ENFORCE_START_LAUNCH", "1"},
      {"TRESKAPP_7Z_PATH", ""},
      {"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS",
       "/api/client/bootstrap/download,/download/client/windows/latest"},
  };
  for (const auto& [variable, value] : expected) {
    EXPECT_EQ(setting_text(s, variable), value) << variable;
  }
  // Built into the launcher: the unlock flag and the state key.
  EXPECT_THAT(s.HIDDEN_DIAG_UNLOCK_FLAG, ::testing::StartsWith("--"));
  EXPECT_NE(s.LOCAL_STATE_KEY, (std::array<unsigned char, 32>{}));

  // An empty variable counts as unset.
  const std::string built_in_url = s.DEFAULT_SERVER_BASE_URL;
  // The built-in address was copied into its own string first, so the comparison below does not
  // depend on what reload does to the record behind s.
  env.set("TRESKAPP_SERVER_BASE_URL", "");
  env.reload();
  EXPECT_EQ(startup_settings().DEFAULT_SERVER_BASE_URL, built_in_url);
}

// A value of nullopt means the variable is unset, while an empty string means it is set but empty.
// Flags and texts treat these two states differently, so the table has to tell them apart.
struct EnvCase {
  std::string variable;
  std::optional<std::string> value;
  std::string expected;
};

// The settings are only trimmed and converted at this stage. Lower bounds and address normalising
// are applied later by the command line parser, so a timeout of -5 and a trailing slash in the
// address both come through unchanged.
TEST(StartupSettings, TextFlagAndIntegerRules) {
  // Trimming also removes non-ASCII blanks: the bytes C2 A0 before Other.exe are a no-break space.
  // Flag words are compared after trimming and without regard to case, so "  yEs " counts as true,
  // but "y" and "2" do not. The most negative download limit, -8796093022208 megabytes, is exactly
  // the smallest signed 64-bit number once turned into bytes.
  const std::vector<EnvCase> cases{
      // Text: empty means unset, blanks mean empty, the rest is trimmed.
      {"TRESKAPP_SERVER_BASE_URL", "   ", ""},
      {"TRESKAPP_SERVER_BASE_URL", " http://127.0.0.1:8080/ ", "http://127.0.0.1:8080/"},
      {"TRESKAPP_APP_EXE_NAME", " \t ", ""},
      {"TRESKAPP_APP_EXE_NAME", "\xC2\xA0Other.exe\n", "Other.exe"},
      {"TRESKAPP_START_LOG_LEVEL", "  debug ", "DEBUG"},
      {"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS", "  ", ""},
      {"TRESKAPP_BOOTSTRAP_DOWNLOAD_FALLBACK_PATHS", "",
       "/api/client/bootstrap/download,/download/client/windows/latest"},
      // Flags: only 1/true/yes/on count; set but empty is false even where
      // the built-in value is on.
      {"TRESKAPP_START_SHOW_UI", std::nullopt, "1"},
      {"TRESKAPP_START_SHOW_UI", "", "0"},
      {"TRESKAPP_REQUIRE_HTTPS", "", "0"},
      {"TRESKAPP_ENFORCE_START_LAUNCH", "", "0"},
      {"TRESKAPP_START_STRICT_UPDATE", "  yEs ", "1"},
      {"TRESKAPP_START_STRICT_UPDATE", "TRUE", "1"},
      {"TRESKAPP_START_STRICT_UPDATE", "On", "1"},
      {"TRESKAPP_START_STRICT_UPDATE", "1", "1"},
      {"TRESKAPP_START_STRICT_UPDATE", "y", "0"},
      {"TRESKAPP_START_STRICT_UPDATE", "2", "0"},
      {"TRESKAPP_START_STRICT_UPDATE", "enabled", "0"},
      {"TRESKAPP_START_SHOW_UI", "off", "0"},
      // Integers: blanks give the built-in number; no range check here.
      {"TRESKAPP_START_TIMEOUT_SEC", "   ", "12"},
      {"TRESKAPP_START_TIMEOUT_SEC", " 42 ", "42"},
      {"TRESKAPP_START_TIMEOUT_SEC", "0", "0"},
      {"TRESKAPP_START_TIMEOUT_SEC", "-5", "-5"},
      {"TRESKAPP_START_TIMEOUT_SEC", "+007", "7"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "0", "0"},
      {"TRESKAPP_START_WAIT_APP_READY_SEC", "9223372036854775807", "9223372036854775807"},
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", "8796093022207", "8796093022207"},
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", "-8796093022208", "-8796093022208"},
  };
  for (const EnvCase& c : cases) {
    // A new SettingsEnv for each row keeps one row's variable from affecting the next.
    test::SettingsEnv env;
    env.set(c.variable, c.value);
    env.reload();
    EXPECT_EQ(setting_text(startup_settings(), c.variable), c.expected)
        << c.variable << "=" << c.value.value_or("<unset>");
  }
}

// The error comes from reload, not from a later read of the setting. Its message has to name the
// variable and quote the value, so that a user can find the wrong entry.
TEST(StartupSettings, MalformedIntegerIsAValueErrorNamingVariableAndValue) {
  // The whole text must be a decimal number with at most one sign: a unit, a fraction, a
  // hexadecimal prefix, an underscore or an inner blank is rejected. 9223372036854775808 is one
  // above the signed 64-bit maximum. The last value fits as a number of megabytes, but times
  // 1048576 it is just as far out of range.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"TRESKAPP_START_TIMEOUT_SEC", "abc"},
      {"TRESKAPP_START_TIMEOUT_SEC", "12s"},
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", "1.5"},
      {"TRESKAPP_START_WAIT_APP_READY_SEC", "0x10"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "1_000"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "1 2"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "--1"},
      {"TRESKAPP_START_REDOWNLOAD_RETRIES", "+"},
      {"TRESKAPP_START_TIMEOUT_SEC", "9223372036854775808"},
      // The download limit is used in bytes, which must fit in 64 bits too.
      {"TRESKAPP_START_MAX_DOWNLOAD_MB", "8796093022208"},
  };
  for (const auto& [variable, value] : cases) {
    test::SettingsEnv env;
    env.set(variable, value);
    try {
      env.reload();
      // Reached only when reload did not throw, so an accepted value is reported as a failure.
      ADD_FAILURE() << variable << "=" << value << " was accepted";
    } catch (const ValueError& error) {
      EXPECT_THAT(error.message(), HasSubstr(variable));
      EXPECT_THAT(error.message(), HasSubstr("'" + value + "'"));
    }
  }
}

// Both variables change before the failing reload, and only the retry count is malformed. The
// valid new name must not be taken over either: a reload applies everything or nothing.
TEST(StartupSettings, FailedReadKeepsThePreviousSettings) {
  test::SettingsEnv env;
  env.set("TRESKAPP_APP_EXE_NAME", "Before.exe");
  env.reload();
  env.set("TRESKAPP_APP_EXE_NAME", "After.exe");
  env.set("TRESKAPP_START_REDOWNLOAD_RETRIES", "many");
  EXPECT_THROW(env.reload(), ValueError);
  EXPECT_EQ(startup_settings().DEFAULT_APP_EXE_NAME, "Before.exe");
}

// The second argument is a text read by the same rules as the variable, so " ON " is trimmed and
// counts as true. Without it, an unset flag is false. The function reads the environment directly,
// which is why no reload appears here.
TEST(EnvFlag, DefaultTextAppliesOnlyWhenUnset) {
  test::SettingsEnv env;
  EXPECT_FALSE(detail::env_flag("TRESKAPP_TEST_FLAG"));
  EXPECT_TRUE(detail::env_flag("TRESKAPP_TEST_FLAG", " ON "));
  // A variable that is set but empty is false and does not fall back to the default text "1".
  env.set("TRESKAPP_TEST_FLAG", "");
  EXPECT_FALSE(detail::env_flag("TRESKAPP_TEST_FLAG", "1"));
}

// The base URL loses its trailing slashes so that a path can follow it, while a metadata path
// keeps its own.
TEST(NormalizeServerTexts, BaseUrlAndMetadataPath) {
  // Blanks are trimmed before the slashes are removed; in the other order the blanks at the end of
  // the first case would hide its slashes. Only slashes at the end go, so " / x" keeps its leading
  // one, but a text made up of slashes becomes empty.
  const std::vector<std::pair<std::string, std::string>> base_urls{
      {"  https://u.example.com//  ", "https://u.example.com"},
      {"https://u.example.com/api/", "https://u.example.com/api"},
      {"///", ""},
      {"", ""},
      {" / x", "/ x"},
  };
  for (const auto& [raw, expected] : base_urls) EXPECT_EQ(normalize_base_url(raw), expected) << raw;

  const std::vector<std::pair<std::string, std::string>> paths{
      {"", "/api/client/bootstrap/latest"},
      {"  ", "/api/client/bootstrap/latest"},
      {"meta/latest/", "/meta/latest/"},
      {" https://m.example.com/x ", "https://m.example.com/x"},
      {"http://m.example.com/x", "http://m.example.com/x"},
      {"HTTPS://m.example.com/x", "/HTTPS://m.example.com/x"},
      {"//cdn/x", "//cdn/x"},
  };
  for (const auto& [raw, expected] : paths) {
    EXPECT_EQ(normalize_metadata_path(raw), expected) << raw;
  }
}

// Both ends of the range must be accepted exactly. The minimum is the delicate one, as its
// magnitude does not fit in a positive signed 64-bit number, so parsing the digits first and
// negating afterwards would lose it.
TEST(ParseDecimalInteger, SixtyFourBitRange) {
  EXPECT_EQ(parse_decimal_integer("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_decimal_integer(" +9223372036854775807\t"), INT64_MAX);
  EXPECT_EQ(parse_decimal_integer("-0"), 0);
  EXPECT_EQ(parse_decimal_integer("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parse_decimal_integer("\xD9\xA3"), std::nullopt);  // a non-ASCII digit
  EXPECT_EQ(megabytes_to_bytes(33), 34603008);
  // This is one megabyte below the smallest value that fits, so the function returns nothing
  // instead of a wrapped number.
  EXPECT_EQ(megabytes_to_bytes(-8796093022209), std::nullopt);
}

// The text is turned back into a time and must lie between two clock readings taken around the
// call. This catches local time written with a Z wherever the local zone differs from UTC.
TEST(UtcNowIso, WholeSecondsInUtcWithZ) {
  const std::time_t before = std::time(nullptr);
  const std::string text = utc_now_iso();
  const std::time_t after = std::time(nullptr);
  // The pattern checks the exact width of every part, which the sscanf below would not: %d also
  // accepts a month without its leading zero.
  ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &year, &month, &day, &hour, &minute, &second), 6);
  // sys_days counts from the epoch in UTC, so the local time zone of the machine plays no part in
  // the conversion.
  const auto date = std::chrono::sys_days{std::chrono::year{year} / month / day};
  const std::time_t when = std::chrono::system_clock::to_time_t(
      date + std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second});
  // Both bounds are inclusive because all three times are whole seconds and are often equal.
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);
}

// Writes two lowercase digits per byte, the high half first: 0xb0 gives "b0". The result for 32
// bytes has 64 characters.
std::string hex(const std::array<unsigned char, 32>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The key is the SHA-256 digest of the bytes that the Base64 text decodes to, not of the text
// itself. Different spellings of the same bytes must therefore give the same key.
TEST(LocalStateKey, DigestOfTheLenientlyDecodedBytes) {
  // SHA-256 of the 40 bytes "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn".
  const std::string expected = "b06a068c2689a8a1cb783441d9ca4fb75e30fbe1897fe405b18fc1940bbed468";
  // 14 groups of four characters with two padding signs give 14 * 3 - 2 = 40 bytes.
  const std::string key_text = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbg==";
  EXPECT_EQ(hex(derive_local_state_key(key_text)), expected);
  // Characters outside the alphabet are skipped; data after the padding is ignored.
  EXPECT_EQ(hex(derive_local_state_key(
                " QUJDREVGR0hJSktMTU5PUF\nFSU1RVVldYWVphYmNkZWZnaGlqa2xt*bg==QUJD")),
            expected);
  EXPECT_EQ(hex(derive_local_state_key("YWJj")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(derive_local_state_key("YW=I=")),
            "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
}

// Leniency has limits: a non-ASCII byte is rejected and not skipped like other foreign characters.
// The second text has 10 characters and lacks its padding, and the third has 13, leaving a single
// character that cannot make up a byte.
TEST(LocalStateKey, UndecodableOrNonAsciiTextIsRejectedWithoutShowingIt) {
  for (const std::string key_text : {"QUJDRE\xC3\xA9VGR0g=", "QUJDREVGR0", "QUJDREVGR0hJS"}) {
    try {
      derive_local_state_key(key_text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
      // All three texts begin with QUJD, so finding it in the message would mean that key text had
      // leaked into the error.
      EXPECT_THAT(error.message(), Not(HasSubstr("QUJD")));
    }
  }
}

}  // namespace
}  // namespace orlamo
