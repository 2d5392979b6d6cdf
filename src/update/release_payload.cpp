// The release record built from the metadata document, and the field rules it
// applies.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/errors.h"
#include "config/settings.h"
#include "text/text.h"
#include "server/uri.h"
#include "update/release_rules.h"

namespace orlamo {

namespace {

constexpr std::size_t kUpdateMessageLimit = 2000;
constexpr std::size_t kPolicyUpdatedAtLimit = 128;

// A missing key, or an `object` that is no JSON object, gives a shared null, which has empty text
// form and size 0, so callers read optional fields without testing for them. Otherwise the
// reference points into `object` and lasts no longer than it.
const JsonObject& member(const JsonObject& object, const char* key) {
  static const JsonObject kAbsent;
  if (!object.is_object()) return kAbsent;
  const auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The length of the drive or share prefix of a Windows path: "C:", or
// "\\server\share" (either separator).
std::size_t windows_drive_length(std::string_view path) {
  // Exactly two leading separators start a share; with three or more the path has no prefix.
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) &&
      !(path.size() >= 3 && is_separator(path[2]))) {
    std::size_t pos = 2;
    // The first round passes the server name and the separator behind it, the second the share
    // name only. In "\\srv\share\app.exe" pos goes from 2 to 5, steps to 6 and stops at 11.
    // "\\srv" alone is prefix as a whole.
    for (int component = 0; component < 2 && pos <= path.size(); ++component) {
      while (pos < path.size() && !is_separator(path[pos])) ++pos;
      if (component == 0 && pos < path.size()) ++pos;
    }
    return std::min(pos, path.size());
  }
  if (path.empty() || is_separator(path[0])) return 0;
  char32_t first_char = 0;
  // The character before the colon may take several bytes, so the colon is looked for behind all
  // of it; the lower bound of 1 keeps the index past the start. "C:app.exe" gives 2.
  const std::size_t first = std::max<std::size_t>(utf8_decode_at(path, 0, first_char), 1);
  if (path.size() > first && path[first] == ':') return first + 1;
  return 0;
}

std::optional<std::int64_t> parse_decimal_size(std::string_view raw) {
  const std::string text = trim(raw);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulated as a negative number so that INT64_MIN stays representable.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests the range before the step can overflow. The division cuts toward zero, which makes the
    // bound exact: from -922337203685477580, digit 8 is let through and gives INT64_MIN, while
    // digit 9 moves the bound to -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 is readable only with a minus
    // sign.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

// Values that count as nothing share one empty text, so callers need a single empty() test before
// they refuse or take a default. Numbers lose their spelling: an unquoted 1.10 reads as "1.1".
std::string json_text_form(const JsonObject& value) {
  switch (value.type()) {
    case JsonObject::value_t::string:
      return value.get<std::string>();
    case JsonObject::value_t::boolean:
      return value.get<bool>() ? "true" : "";
    case JsonObject::value_t::number_integer:
      return value.get<std::int64_t>() == 0 ? "" : std::to_string(value.get<std::int64_t>());
    case JsonObject::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0 ? "" : std::to_string(value.get<std::uint64_t>());
    case JsonObject::value_t::number_float:
      return value.get<double>() == 0.0 ? "" : value.dump();
    case JsonObject::value_t::array:
    case JsonObject::value_t::object:
      // Without the replace handler, invalid UTF-8 in a nested string would make dump throw.
      return value.empty() ? "" : value.dump(-1, ' ', false, JsonObject::error_handler_t::replace);
    default:
      return "";
  }
}

std::optional<std::int64_t> read_release_size(const JsonObject& raw) {
  switch (raw.type()) {
    case JsonObject::value_t::null:
      return 0;
    case JsonObject::value_t::boolean:
      return raw.get<bool>() ? 1 : 0;
    case JsonObject::value_t::number_integer:
      return raw.get<std::int64_t>();
    case JsonObject::value_t::number_unsigned: {
      const auto value = raw.get<std::uint64_t>();
      // The cast below would turn a larger value negative.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(value);
    }
    case JsonObject::value_t::number_float: {
      // 1048576.9 becomes 1048576. The range test is a negated condition so that NaN, which fails
      // both comparisons, is refused before the cast.
      const double cut = std::trunc(raw.get<double>());
      // 2^63 is exact as a double; anything at or beyond it does not fit.
      if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) return std::nullopt;
      return static_cast<std::int64_t>(cut);
    }
    case JsonObject::value_t::string: {
      const auto& text = raw.get_ref<const std::string&>();
      if (text.empty()) return 0;
      return parse_decimal_size(text);
    }
    default:
      return std::nullopt;
  }
}

std::string windows_path_last_component(std::string_view path) {
  path.remove_prefix(windows_drive_length(path));
  // Works from the end, passing over "." components: "C:\apps\tool.exe\.\" yields "tool.exe". Each
  // round shortens the path, and one of separators alone becomes empty, which ends the loop.
  while (!path.empty()) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view component = path.substr(start);
    if (!component.empty() && component != ".") return std::string(component);
    path = path.substr(0, start);
  }
  return "";
}

std::string normalize_release_version(const JsonObject& raw) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string text = trim(json_text_form(raw));
  std::string_view rest = text;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  // Blanks behind the byte order mark were out of reach of the first trim.
  return trim(rest);
}

bool coerce_bool(const JsonObject& raw, bool default_value) {
  if (raw.is_boolean()) return raw.get<bool>();
  std::string text;
  if (raw.is_string()) {
    text = raw.get<std::string>();
  } else if (raw.is_number_integer()) {
    // Values above INT64_MAX fit only the unsigned read. Of the numbers, just 1 and 0 match below,
    // so 2 gives the default.
    text = raw.is_number_unsigned() ? std::to_string(raw.get<std::uint64_t>())
                                    : std::to_string(raw.get<std::int64_t>());
  } else {
    // Null, fractions and containers decide nothing.
    return default_value;
  }
  text = to_lower_ascii(trim(text));
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  return default_value;
}

bool is_valid_sha256(const JsonObject& value) {
  const std::string text = trim(json_text_form(value));
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string normalize_artifact_type(const JsonObject& raw, std::string_view download_url) {
  const std::string type = to_lower_ascii(trim(json_text_form(raw)));
  if (type == "exe" || type == "binary") return "exe";
  if (type == "7z" || type == "7zip" || type == ".7z") return "7z";
  if (type == "zip" || type == ".zip") return "zip";
  // A type that is named but unknown, such as "msi", is not guessed from the URL; the empty result
  // makes parse_release_payload refuse the release.
  if (!type.empty()) return "";

  const Uri uri = Uri::parse(download_url);
  std::string_view path = uri.path();
  const std::string_view scheme = uri.scheme();
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    // Cuts parameters off the last segment only: "/dl/app.zip;v=2" becomes "/dl/app.zip", while
    // the ';' in "/a;b/app.7z" stays. Uncut, the first would miss the ".zip" ending and count as
    // "exe".
    const auto segment = path.rfind('/');
    const auto params = path.find(';', segment == std::string_view::npos ? 0 : segment);
    if (params != std::string_view::npos) path = path.substr(0, params);
  }
  const std::string lowered = to_lower_ascii(path);
  if (lowered.ends_with(".7z")) return "7z";
  if (lowered.ends_with(".zip")) return "zip";
  return "exe";
}

// A bad hash, size, URL or artifact type refuses the whole release; the remaining fields fall back
// to a default or to empty text.
std::optional<JsonObject> parse_release_payload(const JsonObject& payload) {
  if (to_lower_ascii(trim(json_text_form(member(payload, "status")))) != "ok") return std::nullopt;
  const JsonObject& release = member(payload, "release");
  if (!release.is_object()) return std::nullopt;

  const std::string sha256 = to_lower_ascii(trim(json_text_form(member(release, "sha256"))));
  if (!is_valid_sha256(sha256)) return std::nullopt;
  const std::optional<std::int64_t> size = read_release_size(member(release, "size"));
  if (!size || *size <= 0) return std::nullopt;
  const std::string download_url = trim(json_text_form(member(release, "download_url")));
  if (download_url.empty()) return std::nullopt;
  const std::string artifact_type =
      normalize_artifact_type(member(release, "artifact_type"), download_url);
  if (artifact_type.empty()) return std::nullopt;

  const std::string& default_exe = startup_settings().DEFAULT_APP_EXE_NAME;
  std::string target_filename = json_text_form(member(release, "target_filename"));
  // An absent name takes the default here; the second test below catches names without a
  // component, such as blanks or "C:\". "dist\app.exe" is cut to "app.exe".
  if (target_filename.empty()) target_filename = default_exe;
  target_filename = windows_path_last_component(trim(target_filename));
  if (target_filename.empty()) target_filename = default_exe;

  std::string target_sha256 =
      to_lower_ascii(trim(json_text_form(member(release, "target_sha256"))));
  // This hash is optional, so a malformed one is dropped and the release kept.
  if (!target_sha256.empty() && !is_valid_sha256(target_sha256)) target_sha256.clear();

  // The copy carries along keys that are not handled here. Values are read from `release`, never
  // from the copy, so no assignment below influences another.
  JsonObject record = release;
  record["version"] = normalize_release_version(member(release, "version"));
  record["sha256"] = sha256;
  record["size"] = *size;
  record["download_url"] = download_url;
  record["artifact_type"] = artifact_type;
  record["target_filename"] = target_filename;
  record["target_sha256"] = target_sha256;
  record["required_update"] = coerce_bool(member(release, "required_update"), false);
  record["minimum_supported_version"] =
      normalize_release_version(member(release, "minimum_supported_version"));
  record["update_message"] =
      utf8_prefix(trim(json_text_form(member(release, "update_message"))), kUpdateMessageLimit);
  record["policy_updated_at"] = utf8_prefix(
      trim(json_text_form(member(release, "policy_updated_at"))), kPolicyUpdatedAtLimit);
  return record;
}

}  // namespace orlamo
