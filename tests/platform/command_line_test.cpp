/*
 * Checks the quoting of Windows command lines in both directions. Expected strings pin the exact
 * text that quote_windows_argument and join_windows_command_line produce, and a small parser in
 * the test splits that text again to show that a program would receive the original arguments.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlamo::platform {
namespace {

// Splits a command line the way the Microsoft C runtime does: 2n backslashes
// before a quote give n and toggle quoting, 2n+1 give n and a literal quote,
// other backslashes are literal; a doubled quote inside quotes is a literal one.
std::vector<std::string> split_like_crt(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t slashes = 0;
      // Backslashes are counted first, since their meaning depends on whether a quote follows the
      // run.
      while (i < line.size() && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give 3 / 2 = 1 backslash, and the odd one left over makes
        // the quote literal.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          // Skips the first quote of the pair; the shared increment below skips the second.
          ++i;
        } else {
          // The quote itself adds nothing to arg, so "" yields an empty argument that is still
          // pushed.
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        // After a run of backslashes the line may be at its end or at a blank that closes the
        // argument, so both are checked again before a character is taken.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

TEST(CommandLineTest, QuotesEachArgumentAsTheRuntimeReadsIt) {
  const std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(")", R"(\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(dir\)", R"(dir\)"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a b\")", R"("a b\\\"")"},
      {R"(C:\Program Files\Tresk\Tresk.exe)", R"("C:\Program Files\Tresk\Tresk.exe")"},
      {R"(\\server\share\x)", R"(\\server\share\x)"},
      {"кириллица с пробелом", "\"кириллица с пробелом\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << "argument: " << c.argument;
    EXPECT_EQ(split_like_crt(c.quoted), std::vector<std::string>{c.argument})
        << "argument: " << c.argument;
  }
}

TEST(CommandLineTest, JoinsWithOneSpaceAndSplitsBackUnchanged) {
  // Puts an empty argument and trailing backslashes in the middle of a line, where a quoting
  // mistake would swallow the next argument.
  const std::vector<std::string> args = {R"(C:\A B\Tresk.exe)", "", "--flag=x y", R"(end\)",
                                         R"(q"uote)", R"(tail \)"};
  const std::string line = join_windows_command_line(args);
  EXPECT_EQ(line, R"("C:\A B\Tresk.exe" "" "--flag=x y" end\ q\"uote "tail \\")");
  EXPECT_EQ(split_like_crt(line), args);
  EXPECT_EQ(join_windows_command_line({}), "");
}

}  // namespace
}  // namespace orlamo::platform
