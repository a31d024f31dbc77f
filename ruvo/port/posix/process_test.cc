// The POSIX side of starting programs: the search on PATH, error numbers, no zombies, stopped and
// continued children, sessions, descriptors, signal dispositions and nice values.
#include "ruvo/port/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

std::u16string ToText(const fs::path& path) { return DecodeOsString(path.native()); }

// The order of the entries is kept, because the tests compare this list with the helper's report
// item by item.
std::vector<std::string> ParentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  return env;
}

// The descriptors a program started now would inherit: those without close-on-exec.
std::set<int> InheritableDescriptors() {
  std::set<int> fds;
  // The folder stream that makes this listing has a descriptor of its own in it. The C library
  // opens such streams with close-on-exec, so the flag test below drops it.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().native());
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

// Field 3 (state) and field 4 (parent id) of /proc/<pid>/stat; the name in field 2 may hold
// blanks, so fields are counted after its closing parenthesis.
bool ProcessStat(uint32_t pid, char& state, int& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // For "12 (a b) S 1 ..." the rest begins after the last ")", so state reads 'S' and parent reads
  // 1, whatever blanks or parentheses the name holds.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  return static_cast<bool>(rest >> state >> parent);
}

// With WNOHANG, waitpid gives 0 while a child still runs and a child's id when it has ended, so
// both count as having children. An ended child is reaped by the call, and asking again may give
// another answer.
bool HasNoChildren() {
  int status;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Each test starts programs through Start, which notes the ids for TearDown to kill, and most then
// read back what the helper wrote to report_ about itself. A test that starts the helper several
// times points report_ at a new file each time.
class PosixStartProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(helper_)) << helper_; }
  void TearDown() override {
    // SIGKILL also ends a child that is still stopped. The result is ignored, since many children
    // have ended by themselves by now.
    for (const uint32_t pid : started_) kill(static_cast<pid_t>(pid), SIGKILL);
  }

  // A command line that runs the helper, writing its report to report_.
  std::u16string HelperLine(const Args& args = {}) const {
    // The report path comes first because the helper takes its first argument as the file to
    // write. The extra arguments follow it, so the last of them is report.args.back().
    std::u16string line = Cat({u"\"", ToText(helper_), u"\" ", Quoted(ToText(report_))});
    for (const auto& arg : args) line += Cat({u" ", Quoted(arg)});
    return line;
  }

  StartedProcess Start(std::u16string_view line, std::u16string_view directory = {},
                       const Args& env = {}, uint32_t flags = kNoExtraCreationFlags,
                       bool suspended = false, bool hidden = false) {
    const StartedProcess started = StartProcess(line, directory, env, flags, suspended, hidden);
    // A failed start has process id 0, and kill with 0 would signal the test's own process group,
    // so it must not be noted.
    if (started.error == 0) started_.push_back(started.process_id);
    return started;
  }

  // The name holds a blank and a two-byte UTF-8 letter, so paths below it test quoting and
  // encoding as well. The order of these fields matters: dir_ is built from temp_ and report_ from
  // dir_.
  testing::TempDir temp_{"ruvo port \xc3\xbc-"};
  fs::path dir_ = temp_.path();
  fs::path helper_ = testing::BesideTestProgram("ruvo_port_print_args");
  fs::path report_ = dir_ / "report";
  std::vector<uint32_t> started_;
};

TEST_F(PosixStartProcessTest, ArgumentsAreBytesAndTheEnvironmentIsTheParents) {
  // The unit 0xDC80 stands for the lone byte 0x80, which is not valid UTF-8, and must reach the
  // child as that one byte.
  const StartedProcess started = Start(HelperLine({u"raw\xDC80" u"byte"}));
  ASSERT_EQ(started.error, 0u);
  // Nothing is held on a child here.
  EXPECT_EQ(started.handles.process, 0u);
  EXPECT_EQ(started.handles.thread, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.args.back(), "raw\x80" "byte");
  EXPECT_EQ(report.env, ParentEnvironment());
}

TEST_F(PosixStartProcessTest, EnvironmentListIsTheWholeEnvironment) {
  // A list that is not empty replaces the parent's environment instead of adding to it. The empty
  // list, as in the test above, passes the parent's on.
  const StartedProcess started = Start(HelperLine(), {}, {u"A=1", u"B=two words"});
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.env, (std::vector<std::string>{"A=1", "B=two words"}));
}

TEST_F(PosixStartProcessTest, ProgramIsFoundFromTheParentsDirectoryAndPath) {
  // A relative program path names a file seen from the parent, even when the child starts in
  // another directory.
  const fs::path parent_dir = fs::current_path();
  // The helper's folder becomes the parent's directory, while the child is to start in an empty
  // one. Looking up "./" from the child's directory would find nothing.
  fs::current_path(helper_.parent_path());
  const fs::path work = dir_ / "elsewhere";
  fs::create_directory(work);
  const StartedProcess relative =
      Start(Cat({u"./ruvo_port_print_args ", Quoted(ToText(report_))}), ToText(work));
  // Put back before the first assertion, so that a failure cannot leave the later tests in another
  // directory.
  fs::current_path(parent_dir);
  ASSERT_EQ(relative.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  // The child's getcwd gives a path without symbolic links, so the expected one is resolved too.
  EXPECT_EQ(fs::path(report.cwd), fs::canonical(work));
  EXPECT_EQ(report.args[0], "./ruvo_port_print_args");

  // A bare name is searched on PATH; the child keeps it as its own name.
  const std::string search = (dir_ / "missing").native() + ":" + helper_.parent_path().native();
  const fs::path second = dir_ / "second";
  StartedProcess by_name;
  {
    // The first PATH entry does not exist, so the search has to go on to the second. The old PATH
    // is back once the block ends.
    const testing::ScopedEnvironment path(testing::ScopedEnvironment::Changes{{"PATH", search}});
    by_name = Start(Cat({u"ruvo_port_print_args ", Quoted(ToText(second))}));
  }
  ASSERT_EQ(by_name.error, 0u);
  Report second_report;
  ASSERT_TRUE(ReadReport(second, second_report));
  // The id returned must be that of the program itself, not of some process in between.
  EXPECT_EQ(second_report.pid, static_cast<int>(by_name.process_id));
  EXPECT_EQ(second_report.args[0], "ruvo_port_print_args");
}

TEST_F(PosixStartProcessTest, FailuresGiveTheSystemErrorNumber) {
  const fs::path text_file = dir_ / "plain.txt";
  std::ofstream(text_file) << "data\n";
  const fs::path not_a_program = dir_ / "garbage";
  std::ofstream(not_a_program) << "no format the system knows\n";
  // With execute permission the start gets past the permission check and fails on the format.
  // ENOEXEC then also shows that the file was not handed to a shell instead.
  fs::permissions(not_a_program, fs::perms::owner_all);
  const std::u16string helper = Cat({u"\"", ToText(helper_), u"\""});

  struct Case {
    std::u16string line;
    std::u16string directory;
    bool suspended;
    uint32_t error;
  };
  // Several rows ask for a suspended start: an error must come back as a number there too, not as
  // a child that stopped before it failed. The plain text file has no execute permission and the
  // folder is no program, so both give EACCES.
  const Case cases[] = {
      {u"ruvo-port-no-such-program", u"", true, ENOENT},
      {Quoted(ToText(text_file)), u"", false, EACCES},
      {Quoted(ToText(text_file)), u"", true, EACCES},
      {Quoted(ToText(dir_)), u"", false, EACCES},
      {Quoted(ToText(not_a_program)), u"", false, ENOEXEC},
      {helper, ToText(dir_ / "missing"), true, ENOENT},
      {helper, ToText(text_file), false, ENOTDIR},
  };
  for (const auto& c : cases) {
    const StartedProcess started =
        Start(c.line, c.directory, {}, kNoExtraCreationFlags, c.suspended, false);
    EXPECT_EQ(started.error, c.error) << EncodeOsString(c.line) << " in "
                                      << EncodeOsString(c.directory);
    EXPECT_EQ(started.process_id, 0u);
  }
  // A failed start must not leave a process behind for the caller to reap.
  EXPECT_TRUE(HasNoChildren());
}

TEST(PosixDesktopOpen, IsTheFreedesktopOpener) {
  EXPECT_EQ(DesktopOpenCommand(u"/tmp/a \"b\".xls"), u"xdg-open \"/tmp/a \\\"b\\\".xls\"");
}

TEST_F(PosixStartProcessTest, ReturnsAtOnceAndLeavesNoChildToTheCaller) {
  // Long enough to be still running during the checks below; TearDown ends it.
  const StartedProcess started = Start(u"sleep 30");
  ASSERT_EQ(started.error, 0u);
  char state = 0;
  int parent = 0;
  ASSERT_TRUE(ProcessStat(started.process_id, state, parent));
  EXPECT_NE(state, 'Z');
  // The child belongs to another parent, so this process has nothing to wait for, as the two
  // waitpid checks confirm.
  EXPECT_NE(parent, getpid());
  EXPECT_TRUE(HasNoChildren());
  int status;
  EXPECT_EQ(waitpid(static_cast<pid_t>(started.process_id), &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Releasing what the caller holds leaves the child running.
  EXPECT_EQ(CloseProcessHandles(started.handles), 0u);
  // Signal 0 sends nothing and just tells whether the process exists.
  EXPECT_EQ(kill(static_cast<pid_t>(started.process_id), 0), 0);

  // A child that has ended is not the caller's zombie either.
  ASSERT_EQ(Start(HelperLine()).error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  // This holds whether or not the helper has quite exited: a direct child would fail the check in
  // either state.
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(PosixStartProcessTest, SuspendedChildWaitsForContinue) {
  const StartedProcess started =
      Start(HelperLine({u"x"}), {}, {}, kNoExtraCreationFlags, /*suspended=*/true, false);
  ASSERT_EQ(started.error, 0u);
  char state = 0;
  int parent = 0;
  ASSERT_TRUE(ProcessStat(started.process_id, state, parent));
  // 'T' is a stopped process. With no report written yet, it shows that the child was held before
  // it did its work.
  EXPECT_EQ(state, 'T');
  EXPECT_FALSE(fs::exists(report_));
  EXPECT_TRUE(HasNoChildren());

  ASSERT_EQ(kill(static_cast<pid_t>(started.process_id), SIGCONT), 0);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  // The process that was stopped is the one that goes on, under the same id.
  EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
  EXPECT_EQ(report.args.back(), "x");
}

TEST_F(PosixStartProcessTest, HiddenChildHasItsOwnSessionAndNoTerminal) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "suspended" : "running");
    // A file for each round, so that the second cannot read the report left by the first.
    report_ = dir_ / (suspended ? "suspended" : "running");
    const StartedProcess started =
        Start(HelperLine(), {}, {}, kNoExtraCreationFlags, suspended, /*hidden=*/true);
    ASSERT_EQ(started.error, 0u);
    if (suspended) kill(static_cast<pid_t>(started.process_id), SIGCONT);
    Report report;
    ASSERT_TRUE(ReadReport(report_, report));
    EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
    // A process whose session id equals its own id leads that session, which therefore has no part
    // in the tests' terminal.
    EXPECT_EQ(report.sid, report.pid);
    EXPECT_NE(report.sid, getsid(0));
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(report.fds[fd], "/dev/null") << fd;
  }
}

TEST_F(PosixStartProcessTest, ChildGetsOnlyInheritableDescriptors) {
  // Two descriptors on the same folder that differ just in close-on-exec: the first must reach the
  // child, the second must not.
  const int kept = open(dir_.c_str(), O_RDONLY);
  const int closed = open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_GE(closed, 0);
  // Taken while both are open and right before the start, so it is the set the child should see.
  // Closing them afterwards does not touch the child's copies.
  const std::set<int> expected = InheritableDescriptors();
  const StartedProcess started = Start(HelperLine());
  close(kept);
  close(closed);
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  std::set<int> got;
  for (const auto& [fd, target] : report.fds) got.insert(fd);
  EXPECT_EQ(got, expected);
  // Makes sure that the comparison above did not pass without the descriptor this test is about.
  EXPECT_TRUE(got.count(kept));
}

TEST_F(PosixStartProcessTest, ChildStartsWithDefaultSignals) {
  struct sigaction ignore = {}, saved_action;
  // An ignored signal and a blocked one both survive exec, so the child starts clear of them just
  // when StartProcess resets them.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved_action), 0);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &saved_mask), 0);
  const StartedProcess started = Start(HelperLine());
  // Both settings are restored before the assertions, which may leave the test early.
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGUSR1, &saved_action, nullptr);
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.ignored, std::set<int>{});
  EXPECT_EQ(report.blocked, std::set<int>{});
}

TEST_F(PosixStartProcessTest, LowPriorityClassesBecomeNiceValues) {
  // -1 is a valid nice value, so errno is what tells a failure, and it must be cleared first.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    uint32_t flags;
    int nice;
  };
  // A class can raise the nice value but not lower it: from 5, below normal gives 10, while from
  // 15 it stays 15. With both classes set, idle wins. Flags that ask for more priority change
  // nothing.
  const Case cases[] = {
      {kNoExtraCreationFlags, own},
      {0, own},
      {kIdlePriorityClass, std::max(own, 19)},
      {kBelowNormalPriorityClass, std::max(own, 10)},
      {kIdlePriorityClass | kBelowNormalPriorityClass, std::max(own, 19)},
      {0x80 /* high */ | 0x10 /* new console */, own},
  };
  int index = 0;
  for (const auto& c : cases) {
    report_ = dir_ / ("nice" + std::to_string(index++));
    ASSERT_EQ(Start(HelperLine(), {}, {}, c.flags).error, 0u);
    Report report;
    ASSERT_TRUE(ReadReport(report_, report));
    EXPECT_EQ(report.nice, c.nice) << std::hex << c.flags;
  }
}

}  // namespace
}  // namespace Ruvo::port
