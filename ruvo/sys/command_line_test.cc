/*
 * Checks the quoting from three sides: splitting a built line must give the arguments back, the
 * written text must match literal results, and a started child must report the arguments it was
 * given. The first and last checks run over the same table, so an entry added there is tested both
 * in process and through a real program start.
 */
#include "ruvo/sys/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/process.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/process.h"
#include "ruvo/sys/testing/child_report.h"

namespace Ruvo {
namespace {

using namespace test_support;

// Arguments that a naive quoting would change or split: blanks, quotes, backslashes in front of
// quotes and at the end, characters a shell would act on, control characters, nothing at all,
// non-ASCII text and a file-name byte that is not UTF-8.
const std::u16string kHardArguments[] = {
    u"plain",
    u"",
    u" ",
    u"two words",
    u"\ttab\t",
    u"say \"hi\"",
    u"\"",
    u"\"\"",
    u"\\",
    u"\\\\",
    u"\\\"",
    u"a\\\\\"b\\c\\",
    u"c:\\path with spaces\\",
    u"\\\\server\\share\\",
    u"/home/user/My Files/report \"final\".xls",
    u"$HOME `id` $(id) ; | & > * ~ %PATH% ^",
    u"line\nbreak\r\n",
    u"'single' \\'",
    u"\u00fc\u6570\U0001F600",
    u"raw\xDC80" u"byte",
};

TEST(AppendCommandLineArgument, SplittingGivesEachArgumentBack) {
  std::vector<std::u16string> all = {u"prog"};
  wbuffer all_line(u"prog");
  for (const std::u16string& arg : kHardArguments) {
    wbuffer line(u"prog");
    AppendCommandLineArgument(line, wbuffer(std::u16string_view(arg)));
    EXPECT_EQ(port::SplitCommandLine(line.sv()), (std::vector<std::u16string>{u"prog", arg}))
        << port::EncodeOsString(line.sv());
    // This line keeps growing, so an argument whose closing quote is misread also spoils the ones
    // after it.
    AppendCommandLineArgument(all_line, wbuffer(std::u16string_view(arg)));
    all.push_back(arg);
  }
  EXPECT_EQ(port::SplitCommandLine(all_line.sv()), all);
}

TEST(AppendCommandLineArgument, WritesTheQuotedForm) {
  struct Case {
    std::u16string line, arg, result;
  };
  // An empty line gets no leading blank. In the fourth case the two backslashes before the quote
  // become 2 * 2 + 1 = 5; in the last, two at the end become 4, so that they do not escape the
  // closing quote.
  const Case cases[] = {
      {u"", u"a", u"\"a\""},
      {u"xdg-open", u"", u"xdg-open \"\""},
      {u"xdg-open", u"a b\\c", u"xdg-open \"a b\\c\""},
      {u"p", u"a\\\\\"b", u"p \"a\\\\\\\\\\\"b\""},
      {u"p", u"dir\\\\", u"p \"dir\\\\\\\\\""},
  };
  for (const Case& c : cases) {
    wbuffer line{std::u16string_view(c.line)};
    AppendCommandLineArgument(line, wbuffer(std::u16string_view(c.arg)));
    EXPECT_EQ(std::u16string(line.sv()), c.result) << port::EncodeOsString(c.arg);
  }
}

using CommandLineTest = ChildProgramTest;

TEST_F(CommandLineTest, ArgumentsReachAStartedProgramUnchanged) {
  wbuffer line = PrinterLine();
  // PrinterLine already holds the program and the report path, so these two entries come before
  // the appended arguments.
  std::vector<std::string> expected = {ReportedPath(printer_), ReportedPath(report_)};
  for (const std::u16string& arg : kHardArguments) {
    AppendCommandLineArgument(line, wbuffer(std::u16string_view(arg)));
    expected.push_back(Reported(arg));
  }
  CProcess process;
  process.Create(line, wbuffer(), {}, CProcess::kNoExtraFlags, false, false);
  ChildReport report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.args, expected);
}

}  // namespace
}  // namespace Ruvo
