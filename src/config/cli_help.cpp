#include "config/cli_help.h"

#include <algorithm>
#include <optional>

#include "config/settings.h"
#include "text/text.h"
#include "platform/this_process.h"

namespace orlamo {
namespace {

constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::string_view kHelpText = "show this help message and exit";
constexpr int kMaxHelpPosition = 24;

int text_length(std::string_view text) { return static_cast<int>(utf8_length(text)); }

// A negative count gives an empty string; converted to size_t unclamped it would ask for an
// enormous one.
std::string spaces(int count) {
  return std::string(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Greedy word wrap; a word longer than the width stands on its own line.
std::vector<std::string> wrap_words(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // At the last word find returns npos, which the minimum turns into the text's end; `pos` then
    // passes the end and the loop stops. Repeated spaces yield empty words, which are skipped.
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && text_length(line) + 1 + text_length(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Fills lines with `parts`; each line but the first (which follows `prefix`
// when given) starts with `indent`.
std::vector<std::string> fill_lines(const std::vector<std::string>& parts,
                                    const std::string& indent,
                                    std::optional<std::string_view> prefix, int width) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  const int indent_length = text_length(indent);
  // Starts one below the occupied width because every part is charged for a space before it, and
  // the first has none. With the prefix "usage: " (7) and a first part of 4 characters, 6 + 1 + 4
  // gives the true 11.
  int line_length = prefix ? text_length(*prefix) - 1 : indent_length - 1;
  for (const std::string& part : parts) {
    // The check for an empty line keeps a part wider than the whole width from producing a blank
    // line before it.
    if (line_length + 1 + text_length(part) > width && !line.empty()) {
      lines.push_back(indent + join(line, " "));
      line.clear();
      line_length = indent_length - 1;
    }
    line.push_back(part);
    line_length += text_length(part) + 1;
  }
  if (!line.empty()) lines.push_back(indent + join(line, " "));
  // Every line was built with the indent. The first loses it again because the caller writes the
  // prefix in that place.
  if (prefix && !lines.empty()) lines.front().erase(0, indent.size());
  return lines;
}

std::vector<std::string> usage_parts(const std::vector<CliOption>& table) {
  std::vector<std::string> parts;
  for (const CliOption& option : table) {
    if (!option.shown) continue;
    std::string part = "[";
    part += option.short_name.empty() ? std::string_view(option.long_name) : option.short_name;
    if (option.value != OptionValue::kNone) {
      part += ' ';
      part += placeholder(option);
    }
    part += ']';
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string invocation(const CliOption& option) {
  if (!option.short_name.empty()) return std::string(option.short_name) + ", " + option.long_name;
  if (option.value == OptionValue::kNone) return option.long_name;
  return option.long_name + " " + placeholder(option);
}

}  // namespace

// COLUMNS=100 gives 98. Values from 100000 up are ignored like malformed ones, and COLUMNS=1 gives
// -1, so callers cannot assume a positive width.
int help_width() {
  int columns = 80;
  if (const std::optional<std::string> value = platform::get_env("COLUMNS")) {
    const std::optional<std::int64_t> number = parse_decimal_integer(*value);
    if (number && *number > 0 && *number < 100000) columns = static_cast<int>(*number);
  }
  return columns - 2;
}

std::string usage_text(const std::vector<CliOption>& table, std::string_view prog, int width) {
  const std::vector<std::string> parts = usage_parts(table);
  std::string one_line(prog);
  one_line += ' ';
  one_line += join(parts, " ");
  if (text_length(kUsagePrefix) + text_length(one_line) <= width) {
    return std::string(kUsagePrefix) + one_line + "\n";
  }
  std::vector<std::string> lines;
  const int head = text_length(kUsagePrefix) + text_length(prog);
  if (4 * head <= 3 * width) {
    // A short program name: options follow it, continuation lines align under them.
    std::vector<std::string> with_prog{std::string(prog)};
    with_prog.insert(with_prog.end(), parts.begin(), parts.end());
    lines = fill_lines(with_prog, spaces(head + 1), kUsagePrefix, width);
  } else {
    // A long one stands on its own line.
    lines = fill_lines(parts, spaces(text_length(kUsagePrefix)), std::nullopt, width);
    lines.insert(lines.begin(), std::string(prog));
  }
  return std::string(kUsagePrefix) + join(lines, "\n") + "\n";
}

std::string help_text(const std::vector<CliOption>& table, std::string_view prog, int width) {
  std::string out = usage_text(table, prog, width) + "\n";
  const std::string description = std::string(APP_BRAND) + " launcher updater";
  for (const std::string& line : wrap_words(description, std::max(width, 11))) out += line + "\n";
  out += "\noptions:\n";

  constexpr int kIndent = 2;
  int longest = 0;
  for (const CliOption& option : table) {
    if (option.shown) longest = std::max(longest, text_length(invocation(option)) + kIndent);
  }
  // The help column follows the longest name but is capped at 24, and on narrow terminals lower
  // still, though not below 4. At width 78 the long options hit the cap: the column is 24 and
  // action_width 20, so "-h, --help" (10) gets 10 spaces of padding, and 2 + 10 + 10 + 2 = 24.
  const int max_help_position = std::min(kMaxHelpPosition, std::max(width - 20, 2 * kIndent));
  const int help_position = std::min(longest + 2, max_help_position);
  const int action_width = help_position - kIndent - 2;
  for (const CliOption& option : table) {
    if (!option.shown) continue;
    const std::string name = invocation(option);
    // Help is the one option with a description; the others are listed by name alone.
    if (option.id != OptionId::kHelp) {
      out += spaces(kIndent) + name + "\n";
      continue;
    }
    const std::vector<std::string> lines =
        wrap_words(kHelpText, std::max(width - help_position, 11));
    if (text_length(name) <= action_width) {
      out += spaces(kIndent) + name + spaces(action_width - text_length(name)) + "  ";
    } else {
      out += spaces(kIndent) + name + "\n" + spaces(help_position);
    }
    // Reading the first line relies on kHelpText holding at least one word.
    out += lines.front() + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) out += spaces(help_position) + lines[i] + "\n";
  }
  return out;
}

}  // namespace orlamo
