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

#include "ruvo/port/testing/print_args_report.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::u16string>;
using testing::ReadReport;
using testing::Report;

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

// The inverse of the splitting rules for one argument after the program name.
std::u16string Quote(std::u16string_view arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(arg);
  }
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    out.append(c == u'"' ? 2 * slashes + 1 : slashes, u'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(2 * slashes, u'\\');
  out.push_back(u'"');
  return out;
}

std::u16string ToText(const fs::path& path) { return DecodeOsString(path.native()); }

std::u16string Cat(std::initializer_list<std::u16string_view> parts) {
  std::u16string out;
  for (const auto part : parts) out += part;
  return out;
}


std::vector<std::string> ParentEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  return env;
}

// The descriptors a program started now would inherit: those without close-on-exec.
std::set<int> InheritableDescriptors() {
  std::set<int> fds;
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
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  return static_cast<bool>(rest >> state >> parent);
}

bool HasNoChildren() {
  int status;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class StartProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ruvo port \xc3\xbc-XXXXXX").native();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    report_ = dir_ / "report";
    helper_ = fs::read_symlink("/proc/self/exe").parent_path() / "ruvo_port_print_args";
    ASSERT_TRUE(fs::exists(helper_)) << helper_;
  }
  void TearDown() override {
    for (const uint32_t pid : started_) kill(static_cast<pid_t>(pid), SIGKILL);
    fs::remove_all(dir_);
  }

  // A command line that runs the helper, writing its report to report_.
  std::u16string HelperLine(const Args& args = {}) const {
    std::u16string line = Cat({u"\"", ToText(helper_), u"\" ", Quote(ToText(report_))});
    for (const auto& arg : args) line += Cat({u" ", Quote(arg)});
    return line;
  }

  StartedProcess Start(std::u16string_view line, std::u16string_view directory = {},
                       const Args& env = {}, uint32_t flags = kNoExtraCreationFlags,
                       bool suspended = false, bool hidden = false) {
    const StartedProcess started = StartProcess(line, directory, env, flags, suspended, hidden);
    if (started.error == 0) started_.push_back(started.process_id);
    return started;
  }

  fs::path dir_;
  fs::path helper_;
  fs::path report_;
  std::vector<uint32_t> started_;
};

TEST_F(StartProcessTest, ArgumentsArriveUnchanged) {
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
                     u"\u00fc\u6570\U0001F600",
                     u"raw\xDC80" u"byte"};
  const StartedProcess started = Start(HelperLine(args));
  ASSERT_EQ(started.error, 0u);
  EXPECT_EQ(started.handles.process, 0u);
  EXPECT_EQ(started.handles.thread, 0u);

  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
  std::vector<std::string> expected = {helper_.native(), report_.native()};
  for (const auto& arg : args) expected.push_back(EncodeOsString(arg));
  EXPECT_EQ(report.args, expected);
  EXPECT_EQ(report.args.back(), "raw\x80" "byte");
  // An empty environment list and directory: the parent's.
  EXPECT_EQ(report.env, ParentEnvironment());
  EXPECT_EQ(fs::path(report.cwd), fs::current_path());
  EXPECT_EQ(CloseProcessHandles(started.handles), 0u);
}

TEST_F(StartProcessTest, DirectoryAndEnvironmentListApply) {
  const fs::path work = dir_ / "work dir";
  fs::create_directory(work);
  const Args env = {u"A=1", u"B=two words", u"EMPTY=", u"\u00c4=\u00fc"};
  const StartedProcess started = Start(HelperLine(), ToText(work), env);
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(fs::path(report.cwd), fs::canonical(work));
  EXPECT_EQ(report.env,
            (std::vector<std::string>{"A=1", "B=two words", "EMPTY=", "\xc3\x84=\xc3\xbc"}));
}

TEST_F(StartProcessTest, ProgramIsFoundFromTheParentsDirectoryAndPath) {
  // A relative program path names a file seen from the parent, even when the child starts in
  // another directory.
  const fs::path parent_dir = fs::current_path();
  fs::current_path(helper_.parent_path());
  const fs::path work = dir_ / "elsewhere";
  fs::create_directory(work);
  const StartedProcess relative =
      Start(Cat({u"./ruvo_port_print_args ", Quote(ToText(report_))}), ToText(work));
  fs::current_path(parent_dir);
  ASSERT_EQ(relative.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(fs::path(report.cwd), fs::canonical(work));
  EXPECT_EQ(report.args[0], "./ruvo_port_print_args");

  // A bare name is searched on PATH; the child keeps it as its own name.
  const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  const std::string search = (dir_ / "missing").native() + ":" + helper_.parent_path().native();
  setenv("PATH", search.c_str(), 1);
  const fs::path second = dir_ / "second";
  const StartedProcess by_name = Start(Cat({u"ruvo_port_print_args ", Quote(ToText(second))}));
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(by_name.error, 0u);
  Report second_report;
  ASSERT_TRUE(ReadReport(second, second_report));
  EXPECT_EQ(second_report.pid, static_cast<int>(by_name.process_id));
  EXPECT_EQ(second_report.args[0], "ruvo_port_print_args");
}

TEST_F(StartProcessTest, FailuresGiveTheSystemErrorNumber) {
  const fs::path text_file = dir_ / "plain.txt";
  std::ofstream(text_file) << "data\n";
  const fs::path not_a_program = dir_ / "garbage";
  std::ofstream(not_a_program) << "no format the system knows\n";
  fs::permissions(not_a_program, fs::perms::owner_all);
  const std::u16string helper = Cat({u"\"", ToText(helper_), u"\""});

  struct Case {
    std::u16string line;
    std::u16string directory;
    bool suspended;
    uint32_t error;
  };
  const Case cases[] = {
      {u"", u"", false, ENOENT},
      {u"  \t ", u"", false, ENOENT},
      {u"\"\" arg", u"", false, ENOENT},
      {u"ruvo-port-no-such-program arg", u"", false, ENOENT},
      {u"ruvo-port-no-such-program", u"", true, ENOENT},
      {Quote(ToText(dir_ / "missing")), u"", false, ENOENT},
      {Quote(ToText(dir_ / "missing")), u"", true, ENOENT},
      {Quote(ToText(text_file)), u"", false, EACCES},
      {Quote(ToText(text_file)), u"", true, EACCES},
      {Quote(ToText(dir_)), u"", false, EACCES},
      {Quote(ToText(not_a_program)), u"", false, ENOEXEC},
      {helper, ToText(dir_ / "missing"), false, ENOENT},
      {helper, ToText(dir_ / "missing"), true, ENOENT},
      {helper, ToText(text_file), false, ENOTDIR},
      {Cat({helper, std::u16string_view(u"\0x", 2)}), u"", false, EINVAL},
      {helper, std::u16string(u"a\0b", 3), false, EINVAL},
  };
  for (const auto& c : cases) {
    const StartedProcess started =
        Start(c.line, c.directory, {}, kNoExtraCreationFlags, c.suspended, false);
    EXPECT_EQ(started.error, c.error) << EncodeOsString(c.line) << " in "
                                      << EncodeOsString(c.directory);
    EXPECT_EQ(started.process_id, 0u);
  }
  EXPECT_EQ(Start(helper, u"", {u"A=1", std::u16string(u"B\0", 2)}).error,
            static_cast<uint32_t>(EINVAL));
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(StartProcessTest, ReturnsAtOnceAndLeavesNoChildToTheCaller) {
  const StartedProcess started = Start(u"sleep 30");
  ASSERT_EQ(started.error, 0u);
  char state = 0;
  int parent = 0;
  ASSERT_TRUE(ProcessStat(started.process_id, state, parent));
  EXPECT_NE(state, 'Z');
  EXPECT_NE(parent, getpid());
  EXPECT_TRUE(HasNoChildren());
  int status;
  EXPECT_EQ(waitpid(static_cast<pid_t>(started.process_id), &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Releasing what the caller holds leaves the child running.
  EXPECT_EQ(CloseProcessHandles(started.handles), 0u);
  EXPECT_EQ(kill(static_cast<pid_t>(started.process_id), 0), 0);

  // A child that has ended is not the caller's zombie either.
  ASSERT_EQ(Start(HelperLine()).error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_TRUE(HasNoChildren());
}

TEST_F(StartProcessTest, SuspendedChildWaitsForContinue) {
  const StartedProcess started =
      Start(HelperLine({u"x"}), {}, {}, kNoExtraCreationFlags, /*suspended=*/true, false);
  ASSERT_EQ(started.error, 0u);
  char state = 0;
  int parent = 0;
  ASSERT_TRUE(ProcessStat(started.process_id, state, parent));
  EXPECT_EQ(state, 'T');
  EXPECT_FALSE(fs::exists(report_));
  EXPECT_TRUE(HasNoChildren());

  ASSERT_EQ(kill(static_cast<pid_t>(started.process_id), SIGCONT), 0);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
  EXPECT_EQ(report.args.back(), "x");
}

TEST_F(StartProcessTest, HiddenChildHasItsOwnSessionAndNoTerminal) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "suspended" : "running");
    report_ = dir_ / (suspended ? "suspended" : "running");
    const StartedProcess started =
        Start(HelperLine(), {}, {}, kNoExtraCreationFlags, suspended, /*hidden=*/true);
    ASSERT_EQ(started.error, 0u);
    if (suspended) kill(static_cast<pid_t>(started.process_id), SIGCONT);
    Report report;
    ASSERT_TRUE(ReadReport(report_, report));
    EXPECT_EQ(report.pid, static_cast<int>(started.process_id));
    EXPECT_EQ(report.sid, report.pid);
    EXPECT_NE(report.sid, getsid(0));
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(report.fds[fd], "/dev/null") << fd;
  }
}

TEST_F(StartProcessTest, ChildGetsOnlyInheritableDescriptors) {
  const int kept = open(dir_.c_str(), O_RDONLY);
  const int closed = open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_GE(closed, 0);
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
  EXPECT_TRUE(got.count(kept));
}

TEST_F(StartProcessTest, ChildStartsWithDefaultSignals) {
  struct sigaction ignore = {}, saved_action;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved_action), 0);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &saved_mask), 0);
  const StartedProcess started = Start(HelperLine());
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGUSR1, &saved_action, nullptr);
  ASSERT_EQ(started.error, 0u);
  Report report;
  ASSERT_TRUE(ReadReport(report_, report));
  EXPECT_EQ(report.ignored, std::set<int>{});
  EXPECT_EQ(report.blocked, std::set<int>{});
}

TEST_F(StartProcessTest, LowPriorityClassesBecomeNiceValues) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    uint32_t flags;
    int nice;
  };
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
