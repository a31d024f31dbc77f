#include "ruvo/sys/process.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/process.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/testing/child_report.h"

namespace Ruvo {
namespace {

using namespace test_support;

constexpr uint32_t kNone = CProcess::kNoExtraFlags;

uint32_t Start(CProcess& process, const wbuffer& line) {
  return process.Create(line, wbuffer(), {}, kNone, false, false);
}

// Sends a signal by running kill(1), so that the tests need nothing of the system beyond starting
// programs.
void SendSignal(uint32_t pid, const char16_t* signal) {
  wbuffer line(u"kill -");
  line.append(signal);
  line.append(u" ");
  line.append_number(pid);
  CProcess().Create(line, wbuffer(), {}, kNone, false, false);
}

using CProcessTest = ChildProgramTest;

TEST_F(CProcessTest, FailedStartDescribesTheLineAndTheSystemError) {
  struct Case {
    wbuffer line;
    wbuffer directory;
    std::vector<wbuffer> environment;
    std::u16string error;  // the last two lines
  };
  const std::u16string kMissing = u"  system error = 2\n  error desc   = No such file or directory";
  const Case cases[] = {
      {Text(u"ruvo-sys-no-such-program --flag \"a b\""), {}, {}, kMissing},
      {Text(u"\"\" arg"), {}, {}, kMissing},
      {Text(u"true"), ToText(dir_ / "missing dir"), {}, kMissing},
      {concat(concat(Text(u"\""), ToText(dir_)), Text(u"\"")),
       {},
       {},
       u"  system error = 13\n  error desc   = Permission denied"},
      {Text(u"true"),
       {},
       {Text(u"A=1"), Text(std::u16string_view(u"B=\0", 3))},
       u"  system error = 22\n  error desc   = Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(port::EncodeOsString(c.line.sv()));
    CProcess process;
    try {
      process.Create(c.line, c.directory, c.environment, kNone, false, false);
      ADD_FAILURE() << "started";
    } catch (const procExp& e) {
      EXPECT_EQ(e.Code(), 2);
      const std::u16string expected = u"CProcess::Create - failed creating process\n"
                                      u"  cmd line     = " +
                                      std::u16string(c.line.sv()) + u"\n" + c.error;
      EXPECT_EQ(std::u16string(e.Description().sv()), expected);
    }
    EXPECT_TRUE(process.IsEmpty());
    EXPECT_EQ(process.ShareCount(), 0);
  }
}

TEST(CProcess, ReturnsAtOnceAndTheChildOutlivesTheObject) {
  uint32_t pid = 0;
  {
    CProcess process;
    pid = Start(process, Text(u"sleep 30"));
    EXPECT_FALSE(process.IsEmpty());
  }
  ASSERT_NE(pid, 0u);
  // Were Create waiting for the child, it would not be running here.
  const char state = ProcessState(pid);
  EXPECT_NE(state, 0);
  EXPECT_NE(state, 'Z');
  SendSignal(pid, u"KILL");
}

TEST(CProcess, CopiesShareOneRecordAndCreateReleasesFirst) {
  CProcess first;
  Start(first, Text(u"true"));
  EXPECT_EQ(first.ShareCount(), 1);
  CProcess copy(first);
  EXPECT_EQ(first.ShareCount(), 2);
  EXPECT_EQ(copy.ShareCount(), 2);

  // The second Create lets go of the shared record before it starts the next child.
  Start(first, Text(u"true"));
  EXPECT_EQ(first.ShareCount(), 1);
  EXPECT_EQ(copy.ShareCount(), 1);

  {
    CProcess assigned;
    assigned = copy;
    EXPECT_EQ(copy.ShareCount(), 2);
    assigned = assigned;
    assigned = copy;
    EXPECT_EQ(copy.ShareCount(), 2);
    // The record stays alive for the copy when the original lets go.
    copy = CProcess();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(assigned.ShareCount(), 1);
    CProcess moved(std::move(assigned));
    EXPECT_EQ(moved.ShareCount(), 1);
    copy = std::move(moved);
    EXPECT_EQ(copy.ShareCount(), 1);
  }
  EXPECT_EQ(copy.ShareCount(), 1);

  // A failed Create has already let go of what it held.
  CProcess keeper(first);
  EXPECT_THROW(Start(first, Text(u"ruvo-sys-no-such-program")), procExp);
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(keeper.ShareCount(), 1);
}

TEST(CProcess, CopiesMayBeReleasedOnDifferentThreads) {
  CProcess shared;
  Start(shared, Text(u"true"));
  const auto copy_and_release = [&shared] {
    for (int i = 0; i < 20000; ++i) {
      CProcess copy(shared);
      CProcess second = copy;
    }
  };
  std::thread a(copy_and_release), b(copy_and_release);
  a.join();
  b.join();
  EXPECT_EQ(shared.ShareCount(), 1);
}

TEST_F(CProcessTest, DirectoryAndEnvironmentReachTheChild) {
  const fs::path work = dir_ / "work dir \xc3\xa4";
  fs::create_directory(work);
  CProcess process;
  const uint32_t pid = process.Create(
      PrinterLine(), ToText(work),
      {Text(u"A=1"), Text(u"B=two words"), Text(u"EMPTY="), Text(u"\u00c4=\u00fc")}, kNone,
      false, false);
  ChildReport report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(static_cast<uint32_t>(report.pid), pid);
  EXPECT_EQ(fs::path(report.cwd), fs::canonical(work));
  EXPECT_EQ(report.env,
            (std::vector<std::string>{"A=1", "B=two words", "EMPTY=", "\xc3\x84=\xc3\xbc"}));
  EXPECT_EQ(report.args, (std::vector<std::string>{printer_.native(), report_.native()}));

  // Empty directory and environment: the parent's.
  report_ = dir_ / "inherited";
  Start(process, PrinterLine());
  ChildReport inherited;
  ASSERT_TRUE(ReadReport(report_, inherited));
  EXPECT_EQ(fs::path(inherited.cwd), fs::current_path());
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_NE(std::find(inherited.env.begin(), inherited.env.end(), std::string("PATH=") + path),
            inherited.env.end());
}

TEST_F(CProcessTest, FlagsSuspendedAndHiddenReachTheChild) {
  CProcess process;
  const uint32_t hidden_pid =
      process.Create(PrinterLine(), wbuffer(), {}, port::kIdlePriorityClass, false, true);
  ChildReport hidden;
  ASSERT_TRUE(ReadReport(report_, hidden));
  EXPECT_EQ(static_cast<uint32_t>(hidden.pid), hidden_pid);
  EXPECT_EQ(hidden.sid, hidden.pid);  // a session of its own
  EXPECT_EQ(hidden.nice, 19);

  report_ = dir_ / "suspended";
  const uint32_t pid = process.Create(PrinterLine(), wbuffer(), {}, kNone, true, false);
  EXPECT_EQ(ProcessState(pid), 'T');
  EXPECT_FALSE(fs::exists(report_));
  SendSignal(pid, u"CONT");
  ChildReport resumed;
  ASSERT_TRUE(ReadReport(report_, resumed));
  EXPECT_EQ(static_cast<uint32_t>(resumed.pid), pid);
  EXPECT_NE(resumed.sid, resumed.pid);
}

}  // namespace
}  // namespace Ruvo
