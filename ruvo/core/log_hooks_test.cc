/*
 * Plugs in recording hooks and checks what reaches them, first inside the test process and then in
 * child processes that FatalExit ends. The recorders append to the global g_calls, which is
 * emptied before each test. The flush hook also writes to stderr, because a death test sees only
 * the child's output and exit status.
 */
#include "ruvo/core/log_hooks.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/fatal_exit.h"
#include "ruvo/port/fatal_signal.h"

namespace Ruvo {
namespace {

// What the hooks below were called with.
struct Call {
  std::u16string what;
  std::u16string channel;
  std::u16string message;
};
std::vector<Call> g_calls;

// The function pointers in IMPL::LogHooks are noexcept, and a function without it would not
// convert to them.
void RecordText(const char16_t* channel, const wbuffer& message) noexcept {
  g_calls.push_back({u"text", channel, std::u16string(message.c_str(), message.length())});
}
void RecordFormat(const char16_t* channel, const char16_t* pattern, va_list args) noexcept {
  wbuffer message;
  message.vformat(64, pattern, args);
  g_calls.push_back({u"format", channel, std::u16string(message.c_str(), message.length())});
}
void RecordFlush() noexcept {
  g_calls.push_back({u"flush", u"", u""});
  std::fputs("log flushed\n", stderr);
}

constexpr IMPL::LogHooks kRecording{&RecordText, &RecordFormat, &RecordFlush};

class LogHooks : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  // The hook pointer is global, so a table left plugged in would break the test that expects to
  // start without one.
  void TearDown() override { IMPL::SetLogHooks(nullptr); }
};

TEST_F(LogHooks, UnpluggedEntriesGoNowhere) {
  IMPL::HookedLogText(u"c", wbuffer::view(u"text"));
  IMPL::HookedLogFormat(u"c", u"%d", 1);
  IMPL::HookedFlushLog();
  // Plugging in afterwards shows that nothing was kept back.
  IMPL::SetLogHooks(&kRecording);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(LogHooks, PluggedEntriesReachTheHooksWithTheirArguments) {
  IMPL::SetLogHooks(&kRecording);
  IMPL::HookedLogText(u"util.trd.imp", wbuffer::view(u"text"));
  IMPL::HookedLogFormat(u"util.trd.imp", u"%s and %d", u"words", 42);
  IMPL::HookedFlushLog();
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].what, u"text");
  EXPECT_EQ(g_calls[0].channel, u"util.trd.imp");
  EXPECT_EQ(g_calls[0].message, u"text");
  EXPECT_EQ(g_calls[1].what, u"format");
  EXPECT_EQ(g_calls[1].channel, u"util.trd.imp");
  EXPECT_EQ(g_calls[1].message, u"words and 42");
  EXPECT_EQ(g_calls[2].what, u"flush");
  // Unplugged again, nothing more arrives.
  IMPL::SetLogHooks(nullptr);
  IMPL::HookedFlushLog();
  EXPECT_EQ(g_calls.size(), 3u);
}

using FatalExitDeathTest = LogHooks;

// FatalExit ends the process with 255 at once, flushing the log first only when asked to.
TEST_F(FatalExitDeathTest, FlushesOnlyWhenAsked) {
  IMPL::SetLogHooks(&kRecording);
  EXPECT_EXIT(FatalExit(true), ::testing::ExitedWithCode(port::kFatalExitCode), "log flushed");
  // The pattern is anchored at both ends, so a "log flushed" line beside the marker would fail the
  // test.
  EXPECT_EXIT(
      {
        std::fputs("before\n", stderr);
        FatalExit(false);
      },
      ::testing::ExitedWithCode(port::kFatalExitCode), "^before\n$");
  IMPL::SetLogHooks(nullptr);
  // Without hooks even a requested flush is silent: "^$" accepts only an empty stderr.
  EXPECT_EXIT(FatalExit(true), ::testing::ExitedWithCode(port::kFatalExitCode), "^$");
}

}  // namespace
}  // namespace Ruvo
