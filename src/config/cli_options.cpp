/*
 * Defines the option table and decides, for a single argument, whether it is an option, plain
 * text, the "--" marker, unknown or ambiguous. The tests run from strict to loose: exact name,
 * exact name before "=", unique abbreviation, then the help shorthand. What is left counts as
 * unknown unless it looks like a negative number or contains a space. Results point into the
 * caller's table, so that table must stay unchanged while they are in use. Whether a value is
 * missing or unwanted is for the caller to judge.
 */
#include "config/cli_options.h"

#include "text/text.h"

namespace orlamo {
namespace {

using enum OptionId;
constexpr OptionValue kSwitch = OptionValue::kNone;
constexpr OptionValue kText = OptionValue::kText;
constexpr OptionValue kInteger = OptionValue::kInteger;
constexpr bool kShown = true;
constexpr bool kHidden = false;

// "-" then digits, or "-" then digits with one "." among or before them.
bool is_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const std::string_view rest = arg.substr(1);
  const std::size_t dot = rest.find('.');
  const auto all_digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // "-5", "-.5" and "-1.5" pass. "-5." fails for want of digits after the dot, and "-1.2.3"
  // because the second dot is not a digit.
  if (dot == std::string_view::npos) return all_digits(rest);
  const std::string_view after = rest.substr(dot + 1);
  return all_digits(rest.substr(0, dot)) && !after.empty() && all_digits(after);
}

// Returns a pointer into `table`, or null when nothing matches. The test for an empty short name
// keeps the options without one from matching an empty name.
const CliOption* exact_option(std::string_view name, const std::vector<CliOption>& table) {
  for (const CliOption& option : table) {
    if (option.long_name == name || (!option.short_name.empty() && option.short_name == name)) {
      return &option;
    }
  }
  return nullptr;
}

ArgumentClass option_class(const CliOption* option, std::optional<std::string> attached) {
  ArgumentClass result;
  result.kind = ArgumentClass::kOption;
  result.option = option;
  result.attached = std::move(attached);
  return result;
}

}  // namespace

// Row order sets the order in usage, help and ambiguity messages; stored values go by id, not by
// row. The unlock name is copied into its row, while the short names and placeholders are views of
// literals.
std::vector<CliOption> cli_option_table(std::string_view unlock_flag) {
  return {
      {kHelp, "--help", "-h", kSwitch, "", kShown, false},
      {kServerBaseUrl, "--server-base-url", "", kText, "server_base_url", kShown, false},
      {kMetadataPath, "--metadata-path", "", kText, "metadata_path", kShown, false},
      {kAppExe, "--app-exe", "", kText, "app_exe", kShown, false},
      {kStateFile, "--state-file", "", kText, "state_file", kShown, false},
      {kVersionFile, "--version-file", "", kText, "version_file", kShown, false},
      {kTimeoutSec, "--timeout-sec", "", kInteger, "timeout_sec", kShown, false},
      {kMaxDownloadMb, "--max-download-mb", "", kInteger, "max_download_mb", kShown, false},
      {kSkipUpdate, "--skip-update", "", kSwitch, "skip_update", kShown, false},
      {kAllowHttp, "--allow-http", "", kSwitch, "allow_http", kShown, false},
      {kRequireSignature, "--require-signature", "", kSwitch, "require_signature", kShown, false},
      {kAllowCrossHost, "--allow-cross-host", "", kSwitch, "allow_cross_host", kShown, false},
      {kUpdatePubkeyPem, "--update-pubkey-pem", "", kText, "update_pubkey_pem", kShown, false},
      {kLogLevel, "--log-level", "", kText, "log_level", kHidden, false},
      {kLogConsole, "--log-console", "", kSwitch, "log_console", kHidden, false},
      {kEnableLogs, "--enable-logs", "", kSwitch, "enable_logs", kHidden, false},
      {kDebug, "--debug", "", kSwitch, "debug", kHidden, false},
      // The two diagnostic flags count only in full, so that a guessed
      // beginning never unlocks anything.
      {kProbe, "--vhm-sweep-42", "", kSwitch, "vhm_sweep_42", kHidden, true},
      {kDiagUnlock, std::string(unlock_flag), "", kSwitch, "diag_unlock", kHidden, true},
      {kNoUi, "--no-ui", "", kSwitch, "no_ui", kShown, false},
      {kWaitAppReadySec, "--wait-app-ready-sec", "", kInteger, "wait_app_ready_sec", kShown, false},
      {kRedownloadRetries, "--redownload-retries", "", kInteger, "redownload_retries", kShown,
       false},
      {kStrictUpdate, "--strict-update", "", kSwitch, "strict_update", kShown, false},
      {kDisableLaunchGuard, "--disable-launch-guard", "", kSwitch, "disable_launch_guard", kShown,
       false},
      {kSevenZipPath, "--7z-path", "", kText, "7z_path", kShown, false},
  };
}

ArgumentClass classify_argument(std::string_view arg, const std::vector<CliOption>& table) {
  ArgumentClass result;
  if (arg == "--") {
    result.kind = ArgumentClass::kEndOfOptions;
    return result;
  }
  // An empty argument and a lone "-" are plain, so both can serve as an option's value.
  if (arg.empty() || arg[0] != '-' || arg == "-") return result;  // plain
  // The whole argument is compared before it is split at "=", so a name that itself contains "="
  // would still be found.
  if (const CliOption* option = exact_option(arg, table)) return option_class(option, std::nullopt);

  const std::size_t equals = arg.find('=');
  // Without "=" the position is npos and the name is the whole argument.
  const std::string_view name = arg.substr(0, equals);
  std::optional<std::string> attached;
  // Only the first "=" splits, so "--app-exe=a=b" attaches "a=b". "--app-exe=" attaches an empty
  // string, which is not the same as no value.
  if (equals != std::string_view::npos) attached = std::string(arg.substr(equals + 1));
  if (equals != std::string_view::npos) {
    if (const CliOption* option = exact_option(name, table)) return option_class(option, attached);
  }

  // Any unique beginning of a long name works: "--time=5" is --timeout-sec with "5" attached,
  // while "--allow" fits --allow-http and --allow-cross-host and is ambiguous. Hidden options take
  // part too unless they are marked full_name_only, so "--deb" finds --debug.
  if (arg.starts_with("--")) {
    for (const CliOption& option : table) {
      if (!option.full_name_only && option.long_name.starts_with("--") &&
          option.long_name.starts_with(name)) {
        result.matches.push_back(&option);
      }
    }
    if (result.matches.size() == 1) return option_class(result.matches.front(), attached);
    if (result.matches.size() > 1) {
      result.kind = ArgumentClass::kAmbiguous;
      return result;
    }
  } else if (arg.size() > 2 && arg[1] == 'h') {
    // "-hX" asks for help; "-h-..." is help with an attached value. ("-h=" was
    // handled above.)
    const CliOption* help = exact_option("-h", table);
    // "-h-x" carries "-x" as its value, which the parser rejects because help takes none; "-hx"
    // simply shows help. Both need the "-h" row in the table, since the lookup result is not
    // tested.
    if (arg[2] == '-') return option_class(help, std::string(arg.substr(2)));
    return option_class(help, std::nullopt);
  }

  // Text such as "-5" or "-a b" stays plain and can therefore follow an option as its value.
  // "--app-exe=My App" never gets here, as its name matched above.
  if (is_negative_number(arg) || arg.find(' ') != std::string_view::npos) return result;
  result.kind = ArgumentClass::kUnknownOption;
  return result;
}

std::string argument_name(const CliOption& option) {
  if (option.short_name.empty()) return option.long_name;
  return std::string(option.short_name) + "/" + option.long_name;
}

// Made from `dest` rather than the long name, so "--7z-path" shows 7Z_PATH.
std::string placeholder(const CliOption& option) { return to_upper_ascii(option.dest); }

}  // namespace orlamo
