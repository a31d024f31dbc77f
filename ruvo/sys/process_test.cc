/*
 * Starts real child programs through CProcess and checks the error text of a failed start, the
 * share counting of copies and moves, and the arrival of directory, environment and flags in the
 * child. Tests that need the child's own view start the printer program and read back the report
 * at report_. The others start a sleeper and look at the share count or at the state of the
 * process with the returned id.
 */
#include "ruvo/sys/process.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/error.h"
#include "ruvo/port/process.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/testing/child_report.h"

namespace Ruvo {
namespace {

using namespace test_support;

constexpr uint32_t kNone = CProcess::kNoExtraFlags;

uint32_t Start(CProcess& process, const wbuffer& line) {
  return process.Create(line, wbuffer(), {}, kNone, false, false);
}

using port::testing::ProcessState;
using port::testing::StateOfProcess;

using CProcessTest = ChildProgramTest;

TEST_F(CProcessTest, FailedStartDescribesTheLineAndTheSystemError) {
  struct Case {
    wbuffer line;
    wbuffer directory;
    std::vector<wbuffer> environment;
    uint32_t error;
  };
  // A missing working directory gives the same error as a missing program or an empty program
  // name, while a directory named as the program is refused with access denied. The explicit
  // length 3 keeps the NUL in the last entry (B, = and NUL); without it the view would end after
  // "B=" and the entry would be valid.
  const Case cases[] = {
      {Text(u"ruvo-sys-no-such-program --flag \"a b\""), {}, {}, port::kErrorNotFound},
      {Text(u"\"\" arg"), {}, {}, port::kErrorNotFound},
      {SleeperLine(), ToText(dir_ / "missing dir"), {}, port::kErrorNotFound},
      {concat(concat(Text(u"\""), ToText(dir_)), Text(u"\"")), {}, {}, port::kErrorAccessDenied},
      {SleeperLine(),
       {},
       {Text(u"A=1"), Text(std::u16string_view(u"B=\0", 3))},
       port::kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(port::EncodeOsString(c.line.sv()));
    // Declared outside the try block so that its state after the failed start can be checked
    // below.
    CProcess process;
    try {
      process.Create(c.line, c.directory, c.environment, kNone, false, false);
      ADD_FAILURE() << "started";
    } catch (const procExp& e) {
      EXPECT_EQ(e.Code(), 2);
      wbuffer expected(u"CProcess::Create - failed creating process\n  cmd line     = ");
      expected.append(c.line);
      expected.append(u"\n");
      AppendSysErrorLines(expected, u"  system error = ", u"  error desc   = ", c.error);
      EXPECT_EQ(std::u16string(e.Description().sv()), std::u16string(expected.sv()));
    }
    EXPECT_TRUE(process.IsEmpty());
    EXPECT_EQ(process.ShareCount(), 0);
  }
}

TEST(CProcess, ReturnsAtOnceAndTheChildOutlivesTheObject) {
  uint32_t pid = 0;
  {
    CProcess process;
    pid = Start(process, SleeperLine(u"30"));
    EXPECT_FALSE(process.IsEmpty());
  }
  ASSERT_NE(pid, 0u);
  // Were Create waiting for the child, it would not be running here.
  EXPECT_EQ(StateOfProcess(pid), ProcessState::kRunning);
  // Letting go of the object does not end the child, so the test has to end it itself.
  EXPECT_EQ(port::testing::EndProcess(pid), 0u);
}

TEST(CProcess, CopiesShareOneRecordAndCreateReleasesFirst) {
  CProcess first;
  Start(first, SleeperLine());
  EXPECT_EQ(first.ShareCount(), 1);
  CProcess copy(first);
  EXPECT_EQ(first.ShareCount(), 2);
  EXPECT_EQ(copy.ShareCount(), 2);

  // The second Create lets go of the shared record before it starts the next child.
  Start(first, SleeperLine());
  EXPECT_EQ(first.ShareCount(), 1);
  EXPECT_EQ(copy.ShareCount(), 1);

  {
    CProcess assigned;
    assigned = copy;
    EXPECT_EQ(copy.ShareCount(), 2);
    // Both assignments find the same record on each side and return early, so the count stays at
    // 2. Without that early return, assigning the object to itself would move its record into the
    // temporary and then copy back the null left behind, which would leave the object empty.
    assigned = assigned;
    assigned = copy;
    EXPECT_EQ(copy.ShareCount(), 2);
    // The record stays alive for the copy when the original lets go.
    copy = CProcess();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(assigned.ShareCount(), 1);
    // A move hands the share over without touching the count, which stays 1 while the record goes
    // from assigned to moved to copy. The two emptied objects then drop nothing when the block
    // ends.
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
  // Copying first into keeper raised the count from 1 to 2, and the failed Create gave back the
  // share of first.
  EXPECT_EQ(keeper.ShareCount(), 1);
}

TEST(CProcess, CopiesMayBeReleasedOnDifferentThreads) {
  CProcess shared;
  Start(shared, SleeperLine());
  const auto copy_and_release = [&shared] {
    // Each round takes two shares and drops both, so the two threads make 80000 increments and as
    // many decrements. The share held by shared keeps the count from reaching zero meanwhile, and
    // a lost update would leave it different from 1 after the joins.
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
  EXPECT_EQ(report.cwd, ReportedPath(fs::canonical(work)));
  EXPECT_EQ(report.args, (std::vector<std::string>{ReportedPath(printer_), ReportedPath(report_)}));

  // Empty directory and environment: the parent's.
  report_ = dir_ / "inherited";
  // The line has to be built after report_ is changed, because it carries the path the child
  // writes its report to.
  Start(process, PrinterLine());
  ChildReport inherited;
  ASSERT_TRUE(ReadReport(report_, inherited));
  EXPECT_EQ(inherited.cwd, ReportedPath(fs::current_path()));
  for (const std::u16string& entry : port::testing::ProcessEnvironment()) {
    const std::string bytes = port::EncodeOsString(entry);
    // Looks for each entry of the parent in the child's list, whatever the order; additional
    // entries in the child do not fail the test.
    EXPECT_NE(std::find(inherited.env.begin(), inherited.env.end(), bytes), inherited.env.end())
        << bytes;
  }

  // The list given is the child's whole environment.
  if (port::testing::UnderWine()) {
    // GTEST_SKIP returns from the test body, so the one check that Wine would upset stands last
    // and those above still run.
    GTEST_SKIP() << "Wine adds its own variables (WINELOADER, WINEDLLDIR0, SystemRoot, ...) to "
                    "the environment block a program is started with";
  }
  EXPECT_EQ(report.env,
            (std::vector<std::string>{"A=1", "B=two words", "EMPTY=", "\xc3\x84=\xc3\xbc"}));
}

TEST_F(CProcessTest, FlagsSuspendedAndHiddenReachTheChild) {
  CProcess process;
  const uint32_t hidden_pid =
      process.Create(PrinterLine(), wbuffer(), {}, port::kIdlePriorityClass, false, true);
  ChildReport hidden;
  ASSERT_TRUE(ReadReport(report_, hidden));
  EXPECT_EQ(static_cast<uint32_t>(hidden.pid), hidden_pid);
#ifndef _WIN32
  EXPECT_EQ(hidden.sid, hidden.pid);  // a session of its own
  // On Linux 19 is the lowest priority a nice value can give, the counterpart of the idle class.
  EXPECT_EQ(hidden.nice, 19);
#endif

  report_ = dir_ / "suspended";
  const uint32_t pid = process.Create(PrinterLine(), wbuffer(), {}, kNone, true, false);
  // The state is checked as well as the file, since a missing report alone could also come from a
  // running child that has not written it yet.
  EXPECT_EQ(StateOfProcess(pid), ProcessState::kStopped);
  EXPECT_FALSE(fs::exists(report_));
  EXPECT_EQ(port::testing::ContinueProcess(pid), 0u);
  ChildReport resumed;
  ASSERT_TRUE(ReadReport(report_, resumed));
  EXPECT_EQ(static_cast<uint32_t>(resumed.pid), pid);
#ifndef _WIN32
  // A child started without hidden stays in the session of its parent, so the session id is not
  // its own process id.
  EXPECT_NE(resumed.sid, resumed.pid);
#endif
}

}  // namespace
}  // namespace Ruvo
