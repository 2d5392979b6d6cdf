// The launcher's option table and the classification of one command-line argument.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlamo {

// Options in their order of definition (also the order of help and messages).
enum class OptionId {
  kHelp,
  kServerBaseUrl,
  kMetadataPath,
  kAppExe,
  kStateFile,
  kVersionFile,
  kTimeoutSec,
  kMaxDownloadMb,
  kSkipUpdate,
  kAllowHttp,
  kRequireSignature,
  kAllowCrossHost,
  kUpdatePubkeyPem,
  kLogLevel,
  kLogConsole,
  kEnableLogs,
  kDebug,
  kProbe,
  kDiagUnlock,
  kNoUi,
  kWaitAppReadySec,
  kRedownloadRetries,
  kStrictUpdate,
  kDisableLaunchGuard,
  kSevenZipPath,
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::kSevenZipPath) + 1;

enum class OptionValue { kNone, kText, kInteger };

struct CliOption {
  OptionId id;
  std::string long_name;
  std::string_view short_name;  // "-h" for help, else empty
  OptionValue value;
  std::string_view dest;  // placeholder source: upper-cased in usage and help
  bool shown;             // listed in usage and help
  bool full_name_only;    // never matched by an abbreviation
};

// The table; the unlock flag's name is a build setting, passed in.
std::vector<CliOption> cli_option_table(std::string_view unlock_flag);

// What one argument is, before it is consumed.
struct ArgumentClass {
  enum Kind { kEndOfOptions, kPlain, kUnknownOption, kOption, kAmbiguous };
  Kind kind = kPlain;
  const CliOption* option = nullptr;      // kOption
  std::optional<std::string> attached;    // kOption: the text after "=" (or after "-h")
  std::vector<const CliOption*> matches;  // kAmbiguous, in table order
};

// Classifies `arg` against `table` (which must outlive the result). Never fails.
ArgumentClass classify_argument(std::string_view arg, const std::vector<CliOption>& table);

// The option's names joined by "/" as used in error messages ("-h/--help").
std::string argument_name(const CliOption& option);

// The upper-case placeholder of an option that takes a value.
std::string placeholder(const CliOption& option);

}  // namespace orlamo
