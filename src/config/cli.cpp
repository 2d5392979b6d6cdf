/*
 * Turns the argument list into the effective launcher settings plus the arguments to hand on. The
 * parser walks the list once, lets classify_argument decide what each item is, and stores option
 * values in slots numbered by OptionId. Only after the last argument are those values merged with
 * the startup defaults, so the order of different options does not matter and a repeated option
 * keeps its last value. Help and errors leave by throwing CliExit at the argument that causes
 * them, so whichever comes first on the line wins.
 */
#include "config/cli.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>

#include "config/cli_help.h"
#include "config/cli_options.h"
#include "config/process_args.h"
#include "text/quoted_literal.h"
#include "text/text.h"
#include "platform/utf8_path.h"

namespace orlamo {
namespace {

// Lower bounds, applied after the defaults: a smaller value is raised without an error, so
// "--timeout-sec 1" gives 3.
constexpr std::int64_t kMinTimeoutSec = 3;
constexpr std::int64_t kMinDownloadBytes = 33554432;
constexpr std::int64_t kMinWaitAppReadySec = 1;

// The enum value is the array slot. This relies on OptionId counting up from 0 without gaps and on
// its last member defining kOptionCount.
std::size_t index_of(OptionId id) { return static_cast<std::size_t>(id); }

// Values of the options as read, before the effective settings are derived.
struct OptionValues {
  // A slot without a value means that the option was absent, which differs from an empty string:
  // "--app-exe=" stores "". Switches leave their mark in `given` alone.
  std::array<std::optional<std::string>, kOptionCount> text;
  std::array<std::optional<std::int64_t>, kOptionCount> integer;
  std::array<bool, kOptionCount> given{};

  bool on(OptionId id) const { return given[index_of(id)]; }
  // The fallback replaces an absent option, not an empty one; callers that want a default for
  // empty text must test for it themselves.
  std::string text_or(OptionId id, const std::string& fallback) const {
    return text[index_of(id)].value_or(fallback);
  }
  std::int64_t integer_or(OptionId id, std::int64_t fallback) const {
    return integer[index_of(id)].value_or(fallback);
  }
};

class Parser {
 public:
  Parser(std::ostream& out, std::ostream& err, std::string_view prog)
      : out_(out),
        err_(err),
        prog_(prog),
        table_(cli_option_table(startup_settings().HIDDEN_DIAG_UNLOCK_FLAG)),
        width_(help_width()) {}

  CliResult parse(const std::vector<std::string>& argv) {
    OptionValues values;
    std::vector<std::string> passthrough;
    bool options_ended = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
      const std::string& arg = argv[i];
      // After "--" nothing is classified, so a later "--help" or a second "--" is passed on as it
      // stands. The first "--" is passed on too.
      if (options_ended) {
        passthrough.push_back(arg);
        continue;
      }
      const ArgumentClass found = classify_argument(arg, table_);
      switch (found.kind) {
        case ArgumentClass::kEndOfOptions:
          options_ended = true;
          passthrough.push_back(arg);
          break;
        case ArgumentClass::kPlain:
        case ArgumentClass::kUnknownOption:
          passthrough.push_back(arg);
          break;
        case ArgumentClass::kAmbiguous:
          // Does not return, so no break is needed; running on into the next case would
          // dereference a null option.
          fail("ambiguous option: " + arg + " could match " + match_list(found));
        case ArgumentClass::kOption:
          // The index goes in by reference: when the value is the following argument, the call
          // steps over it and the loop does not classify it again.
          consume_option(*found.option, found.attached, argv, i, values);
          break;
      }
    }
    return {effective_config(values), std::move(passthrough)};
  }

 private:
  void consume_option(const CliOption& option, const std::optional<std::string>& attached,
                      const std::vector<std::string>& argv, std::size_t& i, OptionValues& values) {
    const std::size_t slot = index_of(option.id);
    if (option.value == OptionValue::kNone) {
      // Tested before the help option is acted on, so "--help=x" is an error and prints no help
      // text.
      if (attached) fail_argument(option, "ignored explicit argument " + quoted_literal(*attached));
      if (option.id == OptionId::kHelp) show_help();
      values.given[slot] = true;
      return;
    }
    // "--timeout-sec=10" and "--timeout-sec 10" are equal, but the separate form accepts only a
    // plain argument. "-5" counts as plain and is taken as a value, while "--" or an option-like
    // word ends in "expected one argument". The attached form takes any text, even empty.
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < argv.size() &&
               classify_argument(argv[i + 1], table_).kind == ArgumentClass::kPlain) {
      value = argv[++i];
    } else {
      fail_argument(option, "expected one argument");
    }
    values.given[slot] = true;
    if (option.value == OptionValue::kText) {
      values.text[slot] = std::move(value);
      return;
    }
    std::optional<std::int64_t> number = parse_decimal_integer(value);
    // The limit is used in bytes: a count whose byte size cannot be held is
    // as invalid as a malformed number.
    if (number && option.id == OptionId::kMaxDownloadMb && !megabytes_to_bytes(*number)) {
      number.reset();
    }
    if (!number) fail_argument(option, "invalid int value: " + quoted_literal(value));
    values.integer[slot] = number;
  }

  [[noreturn]] void show_help() {
    out_ << help_text(table_, prog_, width_);
    out_.flush();
    throw CliExit{0};
  }

  [[noreturn]] void fail(const std::string& message) {
    err_ << usage_text(table_, prog_, width_) << prog_ << ": error: " << message << "\n";
    err_.flush();
    throw CliExit{2};
  }

  [[noreturn]] void fail_argument(const CliOption& option, const std::string& message) {
    fail("argument " + argument_name(option) + ": " + message);
  }

  static std::string match_list(const ArgumentClass& found) {
    std::string list;
    for (const CliOption* match : found.matches) {
      if (!list.empty()) list += ", ";
      list += match->long_name;
    }
    return list;
  }

  static LauncherConfig effective_config(const OptionValues& v) {
    using enum OptionId;
    const StartupSettings& s = startup_settings();
    // Blank text falls back to the default, and surrounding spaces are dropped from a given value.
    const auto text_or_default = [&](OptionId id, const std::string& fallback) {
      const std::string value = trim(v.text_or(id, fallback));
      return value.empty() ? fallback : value;
    };
    // Zero stands for "use the default", and the bounds come afterwards. With
    // "--redownload-retries" 0 therefore gives the default count, while a negative number is
    // raised to 0 and means no retries.
    const auto zero_means_default = [&](OptionId id, std::int64_t fallback) {
      const std::int64_t value = v.integer_or(id, fallback);
      return value == 0 ? fallback : value;
    };

    // The unlock flag gates all that follows here: without it the probe, debug and log switches,
    // and even the log defaults from the settings, have no effect. Once unlocked, probe mode
    // implies debug mode, which in turn implies logs and console output.
    const bool diag_unlock = v.on(kDiagUnlock);
    const bool diag_probe_mode = diag_unlock && v.on(kProbe);
    const bool debug_mode = diag_unlock && (v.on(kDebug) || diag_probe_mode);
    const bool enable_logs = diag_unlock && (s.DEFAULT_ENABLE_LOGS || v.on(kEnableLogs) ||
                                             debug_mode || diag_probe_mode);
    // Debug mode fixes the level, whatever "--log-level" says. Otherwise the text is trimmed and
    // upper-cased, so " info" becomes "INFO".
    std::string log_level = "DEBUG";
    if (!debug_mode) {
      std::string level = v.text_or(kLogLevel, s.DEFAULT_LOG_LEVEL);
      if (level.empty()) level = s.DEFAULT_LOG_LEVEL;
      log_level = to_upper_ascii(trim(level));
    }
    // Console output also needs logs to be enabled: "--log-console" by itself does not switch them
    // on.
    const bool log_console =
        diag_unlock &&
        (s.DEFAULT_LOG_CONSOLE || v.on(kLogConsole) || debug_mode || diag_probe_mode) &&
        enable_logs;
    // Both values were range-checked when they were read.
    const std::int64_t download_bytes =
        megabytes_to_bytes(v.integer_or(kMaxDownloadMb, s.DEFAULT_MAX_DOWNLOAD_MB)).value_or(0);

    // Each switch moves its setting one way. "--require-signature" or "--strict-update" can turn a
    // setting on but not off, while "--allow-http", "--no-ui" and "--disable-launch-guard" can
    // only turn one off. The initializers must stay in the order in which LauncherConfig declares
    // its fields.
    return LauncherConfig{
        .server_base_url = normalize_base_url(v.text_or(kServerBaseUrl, s.DEFAULT_SERVER_BASE_URL)),
        .metadata_path = normalize_metadata_path(v.text_or(kMetadataPath, s.DEFAULT_METADATA_PATH)),
        .app_exe_name = text_or_default(kAppExe, s.DEFAULT_APP_EXE_NAME),
        .state_file_name = text_or_default(kStateFile, s.DEFAULT_STATE_FILE_NAME),
        .version_file_name = text_or_default(kVersionFile, s.DEFAULT_VERSION_FILE_NAME),
        .timeout_sec = std::max(kMinTimeoutSec, v.integer_or(kTimeoutSec, s.DEFAULT_TIMEOUT_SEC)),
        .max_download_bytes = std::max(kMinDownloadBytes, download_bytes),
        .require_https = s.DEFAULT_REQUIRE_HTTPS && !v.on(kAllowHttp),
        .require_signature = s.DEFAULT_REQUIRE_SIGNATURE || v.on(kRequireSignature),
        .allow_cross_host = s.DEFAULT_ALLOW_CROSS_HOST || v.on(kAllowCrossHost),
        .update_pubkey_pem = trim(v.text_or(kUpdatePubkeyPem, s.DEFAULT_UPDATE_PUBKEY_PEM)),
        .skip_update = v.on(kSkipUpdate),
        .log_level = log_level,
        .log_console = log_console,
        .enable_logs = enable_logs,
        .show_ui = s.DEFAULT_SHOW_UI && !v.on(kNoUi),
        .wait_app_ready_sec =
            std::max(kMinWaitAppReadySec,
                     zero_means_default(kWaitAppReadySec, s.DEFAULT_WAIT_APP_READY_SEC)),
        .redownload_retries = std::max<std::int64_t>(
            0, zero_means_default(kRedownloadRetries, s.DEFAULT_REDOWNLOAD_RETRIES)),
        .strict_update = s.DEFAULT_STRICT_UPDATE || v.on(kStrictUpdate),
        .enforce_start_launch = s.DEFAULT_ENFORCE_START_LAUNCH && !v.on(kDisableLaunchGuard),
        .seven_zip_path = trim(v.text_or(kSevenZipPath, s.DEFAULT_7Z_PATH)),
    };
  }

  std::ostream& out_;
  std::ostream& err_;
  std::string prog_;
  std::vector<CliOption> table_;
  int width_;
};

// Only the last path component is used; "start" stands in when there are no process arguments or
// the path ends without a file name.
std::string program_name() {
  const std::vector<std::string>& argv = process_argv();
  if (argv.empty()) return "start";
  const std::string name =
      platform::path_to_utf8(platform::path_from_utf8(argv.front()).filename());
  return name.empty() ? "start" : name;
}

}  // namespace

CliResult parse_cli(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
                    std::string_view prog) {
  return Parser(out, err, prog).parse(argv);
}

CliResult parse_cli(const std::vector<std::string>& argv) {
  return parse_cli(argv, std::cout, std::cerr, program_name());
}

}  // namespace orlamo
