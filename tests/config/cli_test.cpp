/*
 * Feeds argument lists to parse_cli under a controlled environment and compares the outcome with
 * tables of expected values. In the parser tests the path is the same: run_cli sets the variables,
 * reloads the settings, parses and collects the record or the exit status together with the
 * printed text. Table rows name a record field as text, which field turns into a comparable
 * string. The usage, help and quoting functions are also called directly with fixed widths and
 * texts, because the error and help cases build their expected output from the same functions.
 */
#include "config/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "config/cli_help.h"
#include "config/cli_options.h"
#include "text/quoted_literal.h"
#include "support/settings_env.h"

namespace orlamo {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// Holds either a result or a status, depending on how parse_cli ended: result stays empty when
// CliExit was thrown, and status stays -1 when a record came back. The two texts are filled in
// both cases.
struct Outcome {
  std::optional<CliResult> result;
  int status = -1;  // the CliExit status, -1 when parsing returned
  std::string out;
  std::string err;
};

// The variables must be set before reload, since that is when the settings are read from the
// environment. The SettingsEnv object stays alive until the function returns, so parsing runs
// against these settings. An exception other than CliExit is not caught here and fails the calling
// test.
Outcome run_cli(const Args& args, const Env& env = {}) {
  test::SettingsEnv settings;
  // A name mapped to an empty string is set but empty, which some settings treat differently from
  // unset. To leave a variable unset, a row omits it.
  for (const auto& [name, value] : env) settings.set(name, value);
  settings.reload();
  Outcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  // Both streams are declared outside the try block, so text printed before a CliExit is still
  // there to be collected afterwards.
  try {
    outcome.result = parse_cli(args, out, err, "start");
  } catch (const CliExit& exit) {
    outcome.status = exit.status;
  }
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Each record field as text, by its name.
std::string field(const LauncherConfig& c, const std::string& name) {
  // Flags become "1" or "0", so that one string column in the tables can serve for texts, numbers
  // and flags alike.
  const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
  // The entries are functions, so only the requested field is converted. They capture the record
  // by reference and are used only within this call.
  const std::map<std::string, std::function<std::string()>> fields{
      {"server_base_url", [&] { return c.server_base_url; }},
      {"metadata_path", [&] { return c.metadata_path; }},
      {"app_exe_name", [&] { return c.app_exe_name; }},
      {"state_file_name", [&] { return c.state_file_name; }},
      {"version_file_name", [&] { return c.version_file_name; }},
      {"timeout_sec", [&] { return std::to_string(c.timeout_sec); }},
      {"max_download_bytes", [&] { return std::to_string(c.max_download_bytes); }},
      {"require_https", [&] { return flag(c.require_https); }},
      {"require_signature", [&] { return flag(c.require_signature); }},
      {"allow_cross_host", [&] { return flag(c.allow_cross_host); }},
      {"update_pubkey_pem", [&] { return c.update_pubkey_pem; }},
      {"skip_update", [&] { return flag(c.skip_update); }},
      {"log_level", [&] { return c.log_level; }},
      {"log_console", [&] { return flag(c.log_console); }},
      {"enable_logs", [&] { return flag(c.enable_logs); }},
      {"show_ui", [&] { return flag(c.show_ui); }},
      {"wait_app_ready_sec", [&] { return std::to_string(c.wait_app_ready_sec); }},
      {"redownload_retries", [&] { return std::to_string(c.redownload_retries); }},
      {"strict_update", [&] { return flag(c.strict_update); }},
      {"enforce_start_launch", [&] { return flag(c.enforce_start_launch); }},
      {"seven_zip_path", [&] { return c.seven_zip_path; }},
  };
  // An unknown name makes at throw std::out_of_range, so a misspelt field in a table fails the
  // test instead of comparing as empty.
  return fields.at(name)();
}

// Takes the flag from the settings instead of spelling it out, so the tests follow whatever value
// is built in. The string is returned by value and does not depend on the local SettingsEnv.
std::string unlock_flag() {
  test::SettingsEnv settings;
  return startup_settings().HIDDEN_DIAG_UNLOCK_FLAG;
}

// With neither arguments nor variables, the record shows the defaults after parse_cli has
// converted them. The download limit, for example, is 2048 megabytes in the settings and 2048 *
// 1048576 = 2147483648 bytes here.
TEST(ParseCli, NoArgumentsGiveTheBuiltInRecord) {
  const Outcome outcome = run_cli({});
  ASSERT_TRUE(outcome.result);
  const LauncherConfig& c = outcome.result->config;
  // The address itself is not pinned. It only has to be non-empty and already normalised, so a
  // trailing slash or outer blanks would fail this check.
  EXPECT_EQ(c.server_base_url, normalize_base_url(c.server_base_url));
  EXPECT_FALSE(c.server_base_url.empty());
  const std::map<std::string, std::string> expected{
      {"metadata_path", "/api/client/bootstrap/latest"},
      {"app_exe_name", "Tresk.exe"},
      {"state_file_name", "start_state.json"},
      {"version_file_name", "Tresk.version"},
      {"timeout_sec", "12"},
      {"max_download_bytes", "2147483648"},
      {"require_https", "1"},
      {"require_signature", "0"},
      {"allow_cross_host", "0"},
      {"update_pubkey_pem", ""},
      {"skip_update", "0"},
      {"log_level", "INFO"},
      {"log_console", "0"},
      {"enable_logs", "0"},
      {"show_ui", "1"},
      {"wait_app_ready_sec", "15"},
      {"redownload_retries", "2"},
      {"strict_update", "0"},
      {"enforce_start_launch", "1"},
      {"seven_zip_path", ""},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(field(c, name), value) << name;
  EXPECT_TRUE(outcome.result->passthrough_args.empty());
  // The joined text is empty only if both streams are, so one check covers them.
  EXPECT_EQ(outcome.out + outcome.err, "");
}

// The field member is a key for the field function, and expected is written in the form that
// function returns, such as "1" for a set flag.
struct FieldCase {
  Args args;
  Env env;
  std::string field;
  std::string expected;
};

// Numbers have lower bounds: 3 seconds for the timeout, 32 megabytes for the download, 1 second
// for the wait and 0 for the retries. For the wait and the retries, a zero on the command line
// means not given, so the variable or the built-in value is used, while a zero in the variable is
// a real value. Wait 0 with variable 40 gives 40, but variable 0 is raised to 1. To get no retries
// from the command line, a negative number is needed: -1 is raised to 0.
TEST(ParseCli, EffectiveValuesClampsAndLayers) {
  // Megabytes are multiplied by 1048576, so 33 gives 34603008, and 8796093022207 is the largest
  // count whose bytes fit in a signed 64-bit number. An empty --app-exe falls back to its
  // variable, an empty --metadata-path goes straight to the built-in path, and an empty
  // --server-base-url stays empty. Unique prefixes such as --time are accepted, and --v means
  // --version-file although --vhm-sweep-42 starts the same way. A value may begin with a dash if
  // it is a negative number or contains a space.
  const std::vector<FieldCase> cases{
      {{"--timeout-sec", "0"}, {}, "timeout_sec", "3"},
      {{"--timeout-sec", "-5"}, {}, "timeout_sec", "3"},
      {{"--timeout-sec= +20 "}, {}, "timeout_sec", "20"},
      {{"--time", "7"}, {}, "timeout_sec", "7"},
      {{"--timeout-sec", "5", "--timeout-sec", "9"}, {}, "timeout_sec", "9"},
      {{"--max-download-mb", "0"}, {}, "max_download_bytes", "33554432"},
      {{"--max-download-mb", "31"}, {}, "max_download_bytes", "33554432"},
      {{"--max-download-mb", "32"}, {}, "max_download_bytes", "33554432"},
      {{"--max-download-mb", "33"}, {}, "max_download_bytes", "34603008"},
      {{"--max-download-mb", "8796093022207"}, {}, "max_download_bytes", "9223372036853727232"},
      {{}, {{"TRESKAPP_START_MAX_DOWNLOAD_MB", "-4"}}, "max_download_bytes", "33554432"},
      {{"--wait-app-ready-sec", "0"}, {}, "wait_app_ready_sec", "15"},
      {{"--wait-app-ready-sec", "-3"}, {}, "wait_app_ready_sec", "1"},
      {{"--wait-app-ready-sec", "0"},
       {{"TRESKAPP_START_WAIT_APP_READY_SEC", "40"}},
       "wait_app_ready_sec",
       "40"},
      {{}, {{"TRESKAPP_START_WAIT_APP_READY_SEC", "0"}}, "wait_app_ready_sec", "1"},
      {{"--redownload-retries", "0"}, {}, "redownload_retries", "2"},
      {{"--redownload-retries", "-1"}, {}, "redownload_retries", "0"},
      {{}, {{"TRESKAPP_START_REDOWNLOAD_RETRIES", "0"}}, "redownload_retries", "0"},
      {{"--redownload-retries", "0"},
       {{"TRESKAPP_START_REDOWNLOAD_RETRIES", "5"}},
       "redownload_retries",
       "5"},
      // Texts: base URL and metadata path are normalised, empty names fall back.
      {{"--server-base-url="}, {}, "server_base_url", ""},
      {{"--server-base-url", " https://x.example.com// "},
       {},
       "server_base_url",
       "https://x.example.com"},
      {{}, {{"TRESKAPP_SERVER_BASE_URL", " "}}, "server_base_url", ""},
      {{"--app-exe", ""}, {{"TRESKAPP_APP_EXE_NAME", "Env.exe"}}, "app_exe_name", "Env.exe"},
      {{"--app-exe", " App.exe "}, {}, "app_exe_name", "App.exe"},
      {{"--state-file= "}, {}, "state_file_name", "start_state.json"},
      {{"--v", "v.txt"}, {}, "version_file_name", "v.txt"},
      {{"--metadata-path="},
       {{"TRESKAPP_BOOTSTRAP_METADATA_PATH", "/other"}},
       "metadata_path",
       "/api/client/bootstrap/latest"},
      {{}, {{"TRESKAPP_BOOTSTRAP_METADATA_PATH", "/other"}}, "metadata_path", "/other"},
      {{"--metadata-path", "meta"}, {}, "metadata_path", "/meta"},
      {{"--update-pubkey-pem", " PEM\n"}, {}, "update_pubkey_pem", "PEM"},
      {{"--7z", " /opt/7zz "}, {}, "seven_zip_path", "/opt/7zz"},
      {{"--app-exe", "-5"}, {}, "app_exe_name", "-5"},
      {{"--app-exe", "-x y"}, {}, "app_exe_name", "-x y"},
      {{"--log-level", "warning"}, {}, "log_level", "WARNING"},
      {{"--log-level", ""}, {{"TRESKAPP_START_LOG_LEVEL", "error"}}, "log_level", "ERROR"},
      {{"--log-level", "bogus"}, {}, "log_level", "BOGUS"},
      // Switches only move a flag away from its default.
      {{"--allow-http"}, {}, "require_https", "0"},
      {{}, {{"TRESKAPP_REQUIRE_HTTPS", ""}}, "require_https", "0"},
      {{"--no"}, {}, "show_ui", "0"},
      {{}, {{"TRESKAPP_START_SHOW_UI", "no"}}, "show_ui", "0"},
      {{"--disable-launch-guard"}, {}, "enforce_start_launch", "0"},
      {{"--require-signature"}, {}, "require_signature", "1"},
      {{}, {{"TRESKAPP_REQUIRE_UPDATE_SIGNATURE", "1"}}, "require_signature", "1"},
      {{"--allow-cross"}, {}, "allow_cross_host", "1"},
      {{"--strict-update", "--strict-update"}, {}, "strict_update", "1"},
      {{}, {{"TRESKAPP_START_STRICT_UPDATE", "on"}}, "strict_update", "1"},
      {{"--skip"}, {}, "skip_update", "1"},
  };
  // Each row gets its own run_cli call and so its own environment; no variable is meant to carry
  // over to the next row.
  for (const FieldCase& c : cases) {
    const Outcome outcome = run_cli(c.args, c.env);
    const std::string label = ::testing::PrintToString(c.args) + " " + c.field;
    // This has to be an ASSERT, because the next lines dereference the result. The error text is
    // added to the message to show why parsing ended.
    ASSERT_TRUE(outcome.result) << label << ": " << outcome.err;
    EXPECT_EQ(field(outcome.result->config, c.field), c.expected) << label;
    // Nothing may be left over: every word in these rows has to be taken as an option or as its
    // value.
    EXPECT_TRUE(outcome.result->passthrough_args.empty()) << label;
  }
}

// Recognised options are removed together with their values, and the remaining words keep their
// order. The first "--" ends option parsing and is itself passed on, as is everything behind it,
// including a second "--" or -h. An unknown option does not claim the word after it, so bar simply
// follows --foo. A word with a space, such as "--s x", is not tried as an abbreviation, although
// --s alone would be an ambiguous one.
TEST(ParseCli, UnrecognisedArgumentsArePassedOnInOrder) {
  const std::string unlock = unlock_flag();
  // The first list of each pair is the input and the second is what must be passed on.
  const std::vector<std::pair<Args, Args>> cases{
      {{"--foo", "bar", "--skip-update", "baz"}, {"--foo", "bar", "baz"}},
      {{"--", "--skip-update", "-h"}, {"--", "--skip-update", "-h"}},
      {{"a", "--", "--"}, {"a", "--", "--"}},
      {{"", "-", "-5", "-1.5", "-.5", "-1.", "-x", "---x", "-x y", "--s x"},
       {"", "-", "-5", "-1.5", "-.5", "-1.", "-x", "---x", "-x y", "--s x"}},
      {{"--timeout-sec", "4", "x", "--app-exe=a", "y"}, {"x", "y"}},
      // The diagnostic flags count only in full.
      {{unlock.substr(0, unlock.size() - 1), "--vhm", "--vhm-sweep-4"},
       {unlock.substr(0, unlock.size() - 1), "--vhm", "--vhm-sweep-4"}},
  };
  for (const auto& [args, passthrough] : cases) {
    const Outcome outcome = run_cli(args);
    ASSERT_TRUE(outcome.result) << ::testing::PrintToString(args) << ": " << outcome.err;
    EXPECT_EQ(outcome.result->passthrough_args, passthrough) << ::testing::PrintToString(args);
    EXPECT_FALSE(outcome.result->config.enable_logs);
  }
  // The same words are parsed again to look at the record: an option between unknown words still
  // takes effect, while the same option behind "--" does not.
  const Outcome mixed = run_cli({"--foo", "bar", "--skip-update", "baz"});
  EXPECT_TRUE(mixed.result->config.skip_update);
  const Outcome after_end = run_cli({"--", "--skip-update"});
  EXPECT_FALSE(after_end.result->config.skip_update);
}

// The three logging values are checked together because they depend on each other and on the
// unlock flag.
struct GateCase {
  Args args;
  Env env;
  bool enable_logs;
  bool log_console;
  std::string log_level;
};

// Without the unlock flag, logs stay off whatever the other flags or variables say, though
// --log-level still sets the level. With it, --debug or --vhm-sweep-42 turns on both logs and
// console and sets the level to DEBUG. The console also needs logs to be enabled, so --log-console
// alone leaves both off.
TEST(ParseCli, DiagnosticGate) {
  const std::string unlock = unlock_flag();
  // In the fourth row the sweep flag comes before the unlock flag and --log-level asks for error,
  // yet the result is DEBUG: the order of the flags does not matter and the sweep overrides the
  // level.
  const std::vector<GateCase> cases{
      {{"--debug", "--enable-logs", "--log-console"}, {}, false, false, "INFO"},
      {{"--vhm-sweep-42", "--log-level=warning"},
       {{"TRESKAPP_START_ENABLE_LOGS", "1"}},
       false,
       false,
       "WARNING"},
      {{unlock, "--debug"}, {}, true, true, "DEBUG"},
      {{"--vhm-sweep-42", unlock, "--log-level", "error"}, {}, true, true, "DEBUG"},
      {{unlock, "--enable-logs", "--log-console"}, {}, true, true, "INFO"},
      {{unlock},
       {{"TRESKAPP_START_ENABLE_LOGS", "1"}, {"TRESKAPP_START_LOG_CONSOLE", "1"}},
       true,
       true,
       "INFO"},
      {{unlock, "--enable-l", "--log-level", "warning"}, {}, true, false, "WARNING"},
      {{unlock}, {{"TRESKAPP_START_ENABLE_LOGS", "yes"}}, true, false, "INFO"},
      {{unlock, "--log-console"}, {}, false, false, "INFO"},
      {{unlock}, {{"TRESKAPP_START_LOG_CONSOLE", "1"}}, false, false, "INFO"},
  };
  for (const GateCase& c : cases) {
    const Outcome outcome = run_cli(c.args, c.env);
    const std::string label = ::testing::PrintToString(c.args);
    ASSERT_TRUE(outcome.result) << label << ": " << outcome.err;
    const LauncherConfig& config = outcome.result->config;
    EXPECT_EQ(config.enable_logs, c.enable_logs) << label;
    EXPECT_EQ(config.log_console, c.log_console) << label;
    EXPECT_EQ(config.log_level, c.log_level) << label;
    // The diagnostic flags are consumed even while the gate is shut, so they do not show up among
    // the arguments passed on.
    EXPECT_TRUE(outcome.result->passthrough_args.empty()) << label;
  }
}

// Arguments are handled from left to right and help ends parsing at once. That is why "-h"
// followed by --timeout-sec without a value prints help instead of an error, and why the ambiguous
// --s behind --help is not reported. Help goes to the output stream with status 0.
TEST(ParseCli, HelpAnywhereBeforeTheEndOfOptionsWins) {
  const std::vector<Args> cases{
      {"-h"},
      {"--help"},
      {"--he"},
      {"--h"},
      {"--skip-update", "x", "-h"},
      {"-hx"},
      {"--timeout-sec", "5", "-help"},
      {"-h", "--timeout-sec"},
      {"--help", "--s", "--skip-update=1"},
  };
  // Width 78 is what help_width gives when COLUMNS is not set, so the expected text matches only
  // if the tests run without that variable in effect.
  const std::string help = help_text(cli_option_table(unlock_flag()), "start", 78);
  for (const Args& args : cases) {
    const Outcome outcome = run_cli(args);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.out, help) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.err, "");
  }
}

// An error leaves the output stream empty and writes the usage followed by one message line to the
// error stream. Messages give the option's full name even if it was abbreviated, so --he=1 is
// reported as -h/--help.
TEST(ParseCli, ErrorsPrintUsageAndMessageAndEndWithStatusTwo) {
  // A following word that looks like an option is not taken as a value. "-1." is refused because
  // it does not count as a negative number, unlike -5, which is accepted as a value elsewhere.
  // Ambiguous prefixes list their candidates, and --d=1 is quoted with its value. The rejected
  // download size is 8796093022208 * 1048576, exactly one more than the largest signed 64-bit
  // number.
  const std::vector<std::pair<Args, std::string>> cases{
      {{"--timeout-sec"}, "argument --timeout-sec: expected one argument"},
      {{"--timeout-sec", "--"}, "argument --timeout-sec: expected one argument"},
      {{"--timeout-sec", "--skip-update"}, "argument --timeout-sec: expected one argument"},
      {{"--app-exe", "--unknown"}, "argument --app-exe: expected one argument"},
      {{"--app-exe", "-1."}, "argument --app-exe: expected one argument"},
      {{"--app-exe", "-hx"}, "argument --app-exe: expected one argument"},
      {{"--timeout-sec", "1.5"}, "argument --timeout-sec: invalid int value: '1.5'"},
      {{"--timeout-sec="}, "argument --timeout-sec: invalid int value: ''"},
      {{"--timeout-sec", " "}, "argument --timeout-sec: invalid int value: ' '"},
      {{"--redownload-retries", "1_0"}, "argument --redownload-retries: invalid int value: '1_0'"},
      {{"--wait-app-ready-sec", "99999999999999999999"},
       "argument --wait-app-ready-sec: invalid int value: '99999999999999999999'"},
      // The byte count would not fit in 64 bits: rejected, never wrapped.
      {{"--max-download-mb", "8796093022208"},
       "argument --max-download-mb: invalid int value: '8796093022208'"},
      {{"--skip-update=1"}, "argument --skip-update: ignored explicit argument '1'"},
      {{"--skip-update="}, "argument --skip-update: ignored explicit argument ''"},
      {{"--vhm-sweep-42=on"}, "argument --vhm-sweep-42: ignored explicit argument 'on'"},
      {{"-h=x"}, "argument -h/--help: ignored explicit argument 'x'"},
      {{"--he=1"}, "argument -h/--help: ignored explicit argument '1'"},
      {{"-h-x"}, "argument -h/--help: ignored explicit argument '-x'"},
      {{"--s"},
       "ambiguous option: --s could match --server-base-url, --state-file, --skip-update, "
       "--strict-update"},
      {{"--log"}, "ambiguous option: --log could match --log-level, --log-console"},
      {{"--d=1"}, "ambiguous option: --d=1 could match --debug, --disable-launch-guard"},
      // The first error in argument order decides.
      {{"x", "--timeout-sec", "x", "-h"}, "argument --timeout-sec: invalid int value: 'x'"},
      {{"--s", "--timeout-sec"},
       "ambiguous option: --s could match --server-base-url, "
       "--state-file, --skip-update, --strict-update"},
  };
  const std::string usage = usage_text(cli_option_table(unlock_flag()), "start", 78);
  for (const auto& [args, message] : cases) {
    const Outcome outcome = run_cli(args);
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.out, "");
    // The whole text is compared, so extra output before, between or after the usage and the
    // message would fail too.
    EXPECT_EQ(outcome.err, usage + "start: error: " + message + "\n")
        << ::testing::PrintToString(args);
  }
}

// The expected usage names neither --unlock nor the logging options such as --debug and
// --log-level, although the parser accepts them. Showing one of them would break this test.
TEST(CliHelp, UsageWrapsToTheConsoleWidth) {
  const std::vector<CliOption> table = cli_option_table("--unlock");
  // Continuation lines are indented by 13, the length of "usage: start ", and an option is kept on
  // one line with its placeholder. The first line is 53 characters long; adding a space and the 31
  // characters of the metadata option would make 85, more than 78, so that option moves down.
  EXPECT_EQ(usage_text(table, "start", 78),
            "usage: start [-h] [--server-base-url SERVER_BASE_URL]\n"
            "             [--metadata-path METADATA_PATH] [--app-exe APP_EXE]\n"
            "             [--state-file STATE_FILE] [--version-file VERSION_FILE]\n"
            "             [--timeout-sec TIMEOUT_SEC] [--max-download-mb MAX_DOWNLOAD_MB]\n"
            "             [--skip-update] [--allow-http] [--require-signature]\n"
            "             [--allow-cross-host] [--update-pubkey-pem UPDATE_PUBKEY_PEM]\n"
            "             [--no-ui] [--wait-app-ready-sec WAIT_APP_READY_SEC]\n"
            "             [--redownload-retries REDOWNLOAD_RETRIES] [--strict-update]\n"
            "             [--disable-launch-guard] [--7z-path 7Z_PATH]\n");
  // A long program name stands on its own line.
  const std::string long_usage =
      usage_text(table, "a-very-long-program-name-for-the-launcher.exe", 58);
  // "usage: " and this name take 52 of the 58 columns, leaving no useful room beside them. The
  // options therefore start on the next line, indented by 7.
  EXPECT_THAT(long_usage, ::testing::StartsWith(
                              "usage: a-very-long-program-name-for-the-launcher.exe\n"
                              "       [-h] [--server-base-url SERVER_BASE_URL]\n"
                              "       [--metadata-path METADATA_PATH] [--app-exe APP_EXE]\n"));
  // The first newline is also the last character, so a wide enough console gets the whole usage on
  // one line.
  EXPECT_EQ(usage_text(table, "start", 2000).find('\n'),
            usage_text(table, "start", 2000).size() - 1);
}

// At width 18 the help words wrap under an indent of 4: "show this help" has 14 characters and
// just fits. An option with its placeholder is not split, even where it is longer than the width.
TEST(CliHelp, NarrowConsolePutsTheHelpTextBelowItsOption) {
  const std::string help = help_text(cli_option_table("--unlock"), "start", 18);
  EXPECT_THAT(help, ::testing::HasSubstr("\n\nOrlamo launcher\nupdater\n\noptions:\n"
                                         "  -h, --help\n    show this help\n    message and\n"
                                         "    exit\n  --server-base-url SERVER_BASE_URL\n"));
  // The last two options have no help text, so nothing may follow their names, not even an
  // indented blank line.
  EXPECT_THAT(help, ::testing::EndsWith("  --disable-launch-guard\n  --7z-path 7Z_PATH\n"));
}

// Two columns are kept free, so 120 gives 118, and an unset or non-numeric value gives 78. No
// reload is needed between the steps, because help_width sees a change of the variable at once.
TEST(CliHelp, WidthComesFromColumns) {
  test::SettingsEnv settings;
  EXPECT_EQ(help_width(), 78);
  settings.set("COLUMNS", "120");
  EXPECT_EQ(help_width(), 118);
  settings.set("COLUMNS", "wide");
  EXPECT_EQ(help_width(), 78);
}

// Single quotes are the default, double quotes are used if the text holds only single ones, and if
// it holds both, the single ones are escaped. Backslashes and control characters are escaped as
// well.
TEST(QuotedLiteral, EscapesWhatWouldBeInvisible) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1.5", "'1.5'"},
      {"it's", "\"it's\""},
      {"a\"b'c", "'a\"b\\'c'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\tnl\ncr\r\x01\x7f", "'tab\\tnl\\ncr\\r\\x01\\x7f'"},
      {"\xC3\xA9\xD0\xB6", "'\xC3\xA9\xD0\xB6'"},
      {"\xC2\xA0\xE2\x80\xA8\xEF\xBB\xBF", "'\\xa0\\u2028\\ufeff'"},
      {"\xFF\xC3", "'\\udcff\\udcc3'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quoted_literal(text), expected);
}

}  // namespace
}  // namespace orlamo
