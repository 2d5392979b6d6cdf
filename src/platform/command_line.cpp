#include "platform/command_line.h"

namespace orlamo::platform {

std::string quote_windows_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The runtime reads 2n backslashes + quote as n backslashes and a closing
      // quote; 2n+1 backslashes + quote are n backslashes and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (enclose) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ' ';
    out += quote_windows_argument(arguments[i]);
  }
  return out;
}

}  // namespace orlamo::platform
