#include "ruvo/port/command_line.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

using Args = std::vector<std::u16string>;

TEST(SplitCommandLine, FollowsWindowsRules) {
  struct Case {
    std::u16string line;
    Args args;
  };
  const Case cases[] = {
      {u"", {}},
      {u" \t ", {}},
      {u"prog", {u"prog"}},
      {u"  prog  a \t b\t", {u"prog", u"a", u"b"}},
      {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
      {u"prog a\"b c\"d e", {u"prog", u"ab cd", u"e"}},
      {u"prog \"\" x \"\"", {u"prog", u"", u"x", u""}},
      {u"prog \"unclosed  arg", {u"prog", u"unclosed  arg"}},
      // Backslashes away from quotes are literal.
      {u"prog a\\b \\\\server\\share c:\\dir\\",
       {u"prog", u"a\\b", u"\\\\server\\share", u"c:\\dir\\"}},
      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
      {u"prog a\\\"b \\\\\\\"c", {u"prog", u"a\"b", u"\\\"c"}},
      // 2n backslashes before a quote: n backslashes, and the quote opens or closes.
      {u"prog a\\\\\"b c\" \"d\\\\\" e", {u"prog", u"a\\b c", u"d\\", u"e"}},
      {u"prog \"c:\\path with spaces\\\\\"", {u"prog", u"c:\\path with spaces\\"}},
      // "" inside quotes is a literal quote and the quoted part goes on.
      {u"prog \"a\"\"b c\" \"\"\"\"", {u"prog", u"a\"b c", u"\""}},
      {u"prog $HOME \"a $b\" 'x y'", {u"prog", u"$HOME", u"a $b", u"'x", u"y'"}},
      {u"prog a\nb \"c\nd\"", {u"prog", u"a\nb", u"c\nd"}},
      {u"prog \u00fc\u6570 \"\xDC80\"", {u"prog", u"\u00fc\u6570", u"\xDC80"}},
      // The program name: quotes delimit, backslashes stay.
      {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {u"\"c:\\dir\\\"x y", {u"c:\\dir\\x", u"y"}},
      {u"a\\\"b c\" d", {u"a\\b c", u"d"}},
      {u"\"\"", {u""}},
      {u"\"\" a", {u"", u"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << EncodeOsString(c.line);
  }
}

// What a Windows program takes literally: any part in quotes, not a quote of the text itself.
TEST(SplitCommandLineArguments, TellWhichArgumentsWereQuoted) {
  const std::u16string line =
      u"\"prog\" *.csv \"*.csv\" a\"*\".csv \\\"x*.csv \"\" \"a\"\"b\" plain\\";
  const std::vector<CommandLineArgument> args = SplitCommandLineArguments(line);
  std::vector<std::pair<std::u16string, bool>> got;
  for (const CommandLineArgument& arg : args) got.emplace_back(arg.text, arg.quoted);
  const std::vector<std::pair<std::u16string, bool>> expected = {
      {u"prog", true},      {u"*.csv", false}, {u"*.csv", true},  {u"a*.csv", true},
      {u"\"x*.csv", false}, {u"", true},       {u"a\"b", true}, {u"plain\\", false}};
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(SplitCommandLineArguments(u"prog")[0].quoted);
}

TEST(AppendCommandLineArgument, SplittingGivesEachArgumentBack) {
  const Args args = {u"plain", u"", u"two words", u"\ttab\t", u"say \"hi\"", u"\"", u"\\",
                     u"c:\\path with spaces\\", u"\\\\\"\\", u"line\nbreak", u"\u00fc\U0001F600"};
  std::u16string line = u"prog";
  for (const auto& arg : args) AppendCommandLineArgument(line, arg);
  Args expected = {u"prog"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(SplitCommandLine(line), expected) << EncodeOsString(line);
  std::u16string alone;
  AppendCommandLineArgument(alone, u"a\\\"b\\");
  EXPECT_EQ(alone, u"\"a\\\\\\\"b\\\\\"");
}

}  // namespace
}  // namespace Ruvo::port
