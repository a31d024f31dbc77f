/*
 * Starts real child processes and checks the running program's own path, the desktop opener's
 * command line and pattern expansion. The fixture builds a command line for a helper program that
 * writes its id, arguments, environment and directory to a report; a test starts it, reads the
 * report back and compares it with what was asked for. Failing starts are judged by their error
 * number and a zero process id. The later tests start no child.
 */
#include "ruvo/port/process.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/command_line.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/environment.h"
#include "ruvo/port/testing/print_args_report.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::u16string>;
using testing::Cat;
using testing::Quoted;
using testing::ReadReport;
using testing::Report;
using testing::ToLayerPath;

// Starts the argument printer built beside the test program; its report tells how it started.
class StartProcessTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so a helper that was not built shows
  // up as its missing path and not as a puzzling start error.
  void SetUp() override { ASSERT_TRUE(fs::exists(printer_)) << printer_; }

  // A command line that runs the printer, writing its report to report_.
  std::u16string PrinterLine(const Args& args = {}) const {
    // The report path goes first, ahead of the arguments under test, so every expected argument
    // list has to begin with the program and that path.
    std::u16string line = Cat({u"\"", ToLayerPath(printer_), u"\" ", Quoted(ToLayerPath(report_))});
    for (const auto& arg : args) line += Cat({u" ", Quoted(arg)});
    return line;
  }

  // Declared before report_, which is built from it: members are initialised in this order. The
  // space and the UTF-8 u-umlaut in the name make each report path depend on right quoting and
  // encoding.
  testing::TempDir dir_{"ruvo port \xc3\xbc-"};
  fs::path printer_ = testing::BesideTestProgram("ruvo_port_print_args");
  fs::path report_ = dir_ / "report";
};

TEST_F(StartProcessTest, ArgumentsArriveUnchanged) {
  // Empty, blank, quote and backslash cases try the splitting; a shell in between would expand or
  // cut the one with $HOME, backquotes and semicolon.
  const Args args = {u"plain",
                     u"",
                     u"two words",
                     u"\ttab\t",
                     u"say \"hi\"",
                     u"\"",
                     u"\\",
                     u"c:\\path with spaces\\",
                     u"\\\\\"\\",
                     u"$HOME `id` $(id) ; | & > *",
                     u"line\nbreak",
                     u"'single'",
                     u"\u00fc\u6570\U0001F600"};
  // An empty environment list and directory: the parent's.
  const testing::ScopedEnvironment marked(
      testing::ScopedEnvironment::Changes{{"RUVO_PORT_MARK", "\xc3\xa4 b"}});
  const StartedProcess started =
      StartProcess(PrinterLine(args), u"", {}, kNoExtraCreationFlags, false, false);
  ASSERT_EQ(started.error, 0u);

  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  // Holds only if the id returned is that of the program itself, not of some process in between.
  EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
  std::vector<std::string> expected = {EncodeOsString(ToLayerPath(printer_)),
                                       EncodeOsString(ToLayerPath(report_))};
  for (const auto& arg : args) expected.push_back(EncodeOsString(arg));
  EXPECT_EQ(report.args, expected);
  // Looked up rather than compared whole, since the inherited environment holds whatever else the
  // parent has.
  EXPECT_NE(std::find(report.env.begin(), report.env.end(), "RUVO_PORT_MARK=\xc3\xa4 b"),
            report.env.end());
  EXPECT_EQ(report.cwd, EncodeOsString(ToLayerPath(fs::current_path())));
  EXPECT_EQ(CloseProcessHandles(started.handles), 0u);
}

TEST_F(StartProcessTest, DirectoryAndEnvironmentListApply) {
  const fs::path work = dir_ / "work dir";
  fs::create_directory(work);
  const Args env = {u"A=1", u"B=two words", u"EMPTY=", u"\u00c4=\u00fc"};
  const StartedProcess started =
      StartProcess(PrinterLine(), ToLayerPath(work), env, kNoExtraCreationFlags, false, false);
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  // The temporary folder may be reached through a symbolic link, so the expected path is the
  // resolved one.
  EXPECT_EQ(report.cwd, EncodeOsString(ToLayerPath(fs::canonical(work))));
  for (const std::string entry : {"A=1", "B=two words", "EMPTY=", "\xc3\x84=\xc3\xbc"}) {
    EXPECT_NE(std::find(report.env.begin(), report.env.end(), entry), report.env.end()) << entry;
  }
  EXPECT_EQ(CloseProcessHandles(started.handles), 0u);
}

TEST_F(StartProcessTest, FailuresNameTheirCause) {
  const std::u16string printer = Cat({u"\"", ToLayerPath(printer_), u"\""});
  struct Case {
    std::u16string line;
    std::u16string directory;
    uint32_t error;
  };
  // The first three lines name no program in different ways. The strings with a NUL are given
  // their length, as a constructor that looks for the terminator would stop at it: u"a\0b" would
  // shrink to "a" and no longer test the refusal.
  const Case cases[] = {
      {u"", u"", kErrorNotFound},
      {u"  \t ", u"", kErrorNotFound},
      {u"\"\" arg", u"", kErrorNotFound},
      {u"ruvo-port-no-such-program arg", u"", kErrorNotFound},
      {Quoted(ToLayerPath(dir_ / "missing")), u"", kErrorNotFound},
      {printer, ToLayerPath(dir_ / "missing"), kErrorNotFound},
      {Cat({printer, std::u16string_view(u"\0x", 2)}), u"", kErrorInvalidParameter},
      {printer, std::u16string(u"a\0b", 3), kErrorInvalidParameter},
  };
  // A suspended start has to report the same errors from the start call itself, not put them off
  // until the child is continued.
  for (const bool suspended : {false, true}) {
    for (const auto& c : cases) {
      const StartedProcess started =
          StartProcess(c.line, c.directory, {}, kNoExtraCreationFlags, suspended, false);
      EXPECT_EQ(started.error, c.error)
          << EncodeOsString(c.line) << " in " << EncodeOsString(c.directory) << suspended;
      EXPECT_EQ(started.process_id, 0u);
    }
  }
  EXPECT_EQ(StartProcess(printer, u"", {u"A=1", std::u16string(u"B\0", 2)}, kNoExtraCreationFlags,
                         false, false)
                .error,
            kErrorInvalidParameter);
  EXPECT_FALSE(fs::exists(report_));
}

TEST(RunningProgram, IsTheTestProgram) {
  std::u16string self;
  ASSERT_EQ(RunningProgramPath(self), 0u);
  const fs::path path = testing::FromLayerPath(self);
  EXPECT_TRUE(path.is_absolute());
  // The stem leaves out an extension, so one name fits with or without ".exe".
  EXPECT_EQ(path.stem(), "ruvo_port_tests");
  EXPECT_TRUE(fs::exists(path));
}

TEST(DesktopOpenCommand, EndsWithThePathAsOneArgument) {
  for (const std::u16string path : {u"/tmp/out.xls", u"/tmp/two words/\u6570\u636e.xls",
                                    u"C:\\Data Files\\out.xls", u"/tmp/-name.xls"}) {
    // Splitting the command again shows that a path with spaces stays one word; the words before
    // it are the platform's choice, hence only a minimum of two.
    const std::vector<std::u16string> words = SplitCommandLine(DesktopOpenCommand(path));
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words.back(), path);
  }
}

// Windows hands a program its patterns; elsewhere the shell has expanded them before.
TEST(ExpandArguments, PatternsOutsideQuotesNameTheFilesThatMatch) {
  testing::TempDir dir("ruvo-patterns-");
  for (const char* name : {"b.csv", "A.csv", "c.txt", "sub/x.txt", "sub/y.txt"}) {
    fs::create_directories((dir / name).parent_path());
    testing::WriteBytes(dir / name, "x");
  }
  fs::create_directory(dir / "folder.csv");
  // Destroyed before dir, being declared after it; Windows does not remove a folder that is still
  // a current directory.
  const testing::InFolder in(dir.path());
  const std::vector<CommandLineArgument> args = {
      {u"prog*", false}, {u"*.csv", false},     {u"*.csv", true},   {u"none*.csv", false},
      {u"/?", false},    {u"sub/?.txt", false}, {u"c.txt", false},  {u"s*/x.txt", false}};
#if defined(_WIN32)
  const Args expected = {u"prog*",   u"A.csv",     u"b.csv",     u"folder.csv", u"*.csv",
                         u"none*.csv", u"/?",      u"sub/x.txt", u"sub/y.txt",  u"c.txt",
                         u"s*/x.txt"};
#else
  Args expected;
  for (const CommandLineArgument& arg : args) expected.push_back(arg.text);
#endif
  EXPECT_EQ(ExpandArguments(args), expected);
}

}  // namespace
}  // namespace Ruvo::port
