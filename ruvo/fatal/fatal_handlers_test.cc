#include "ruvo/fatal/fatal_handlers.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/fatal/fatal_death_test.h"
#include "ruvo/log/log.h"
#include "ruvo/log/log_sinks.h"
#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/log_io.h"
#include "ruvo/port/testing/address_space.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/port/thread.h"
#include "ruvo/sys/thread.h"

#if defined(__SANITIZE_THREAD__)
// The crash reports allocate inside the fatal-signal handler on purpose (a best-effort report
// beats none); ThreadSanitizer would report that instead of letting the death tests see it.
extern "C" const char* __tsan_default_options() { return "report_signal_unsafe=0"; }
#endif

namespace Ruvo {
namespace {

using testing::Escaped;
using testing::FatalReport;
using testing::g_read_only_value;
using testing::InstallStderrLogger;
using testing::kAccessViolation;
using testing::LoadUnchecked;
using testing::Narrow;
using testing::SehReport;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const int kReadOnly = 1;

TEST(FatalHandlersDeathTest, NullRead) {
  volatile int* null = nullptr;
  EXPECT_FATAL_REPORT(g_read_only_value = LoadUnchecked(null),
                      SehReport(kAccessViolation, "C0000005", "0x0; 0x0"),
                      FatalHandlersDeathTest_NullRead);
}

TEST(FatalHandlersDeathTest, WriteToReadOnlyPage) {
  volatile int* target = const_cast<volatile int*>(&kReadOnly);
  EXPECT_FATAL_REPORT(*target = 2, SehReport(kAccessViolation, "C0000005", "0x1; 0x[0-9A-F]+"),
                      FatalHandlersDeathTest_WriteToReadOnlyPage);
}

int DivideByZero() {
  int value = 1;
#if defined(__x86_64__) || defined(__i386__)
  // The division itself, past the undefined-behaviour sanitizer's check of it.
  int zero = 0;
  asm volatile("cltd\n\tidivl %1" : "+a"(value) : "r"(zero) : "edx", "cc");
#else
  volatile int zero = 0;
  value /= zero;
#endif
  return value;
}

TEST(FatalHandlersDeathTest, IntegerDivisionByZero) {
  EXPECT_FATAL_REPORT(
      g_read_only_value = DivideByZero(),
      SehReport("The thread tried to divide an integer value by an integer divisor of zero",
                "C0000094", ""),
      FatalHandlersDeathTest_IntegerDivisionByZero);
}

TEST(FatalHandlersDeathTest, StackOverflow) {
  if (port::testing::UnderWine()) {
    GTEST_SKIP() << "Wine ends a thread whose stack overflows with small frames (\"stack "
                    "overflow ... bytes\") instead of raising the stack-overflow exception in "
                    "the room SetThreadStackGuarantee keeps for the handler";
  }
  // A recursion the compiler can neither flatten nor bound; each frame keeps a kilobyte.
  auto recurse = [](auto& self, int depth) -> int {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: the stack ends first
    return self(self, depth + 1) + frame[0];
  };
  EXPECT_FATAL_REPORT(g_read_only_value = recurse(recurse, 0),
                      SehReport("The thread used up its stack", "C00000FD",
                                "0x1; 0x[0-9A-F]+"),
                      FatalHandlersDeathTest_StackOverflow);
}

#if defined(__x86_64__) || defined(__i386__)
// An invalid instruction and a breakpoint, each where it stands in the test body.
TEST(FatalHandlersDeathTest, InvalidInstruction) {
  EXPECT_FATAL_REPORT(asm volatile("ud2"),
                      SehReport("The thread tried to execute an invalid instruction", "C000001D",
                                ""),
                      FatalHandlersDeathTest_InvalidInstruction);
}

TEST(FatalHandlersDeathTest, Breakpoint) {
#if defined(_WIN32)
  // Windows gives a breakpoint one parameter, its kind: 0, a break.
  const std::string parameters = "0x0";
#else
  const std::string parameters;
#endif
  EXPECT_FATAL_REPORT(asm volatile("int3"),
                      SehReport("A breakpoint was encountered", "80000003", parameters),
                      FatalHandlersDeathTest_Breakpoint);
}
#endif

// A library thread whose body recurses until its stack is used up.
class OverflowThread : public TThread {
 public:
  OverflowThread() : TThread(THREAD_PRIORITY_NORMAL, 256 * 1024) {}
  int32_t Run() override { return Recurse(0); }

 private:
  int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;  // never: the stack ends first
    return Recurse(depth + 1) + frame[0];
  }
};

// Each library thread keeps room for the handler (an alternate signal stack, or a stack
// guarantee), so its overflow is reported too.
TEST(FatalHandlersDeathTest, StackOverflowOnALibraryThread) {
  if (port::testing::UnderWine()) {
    GTEST_SKIP() << "Wine ends a thread whose stack overflows with small frames (\"stack "
                    "overflow ... bytes\") instead of raising the stack-overflow exception in "
                    "the room SetThreadStackGuarantee keeps for the handler";
  }
  EXPECT_EXIT(
      {
        InstallStderrLogger();
        OverflowThread thread;
        thread.Resume();
        thread.Wait();
      },
      ::testing::ExitedWithCode(port::kFatalExitCode),
      FatalReport(SehReport("The thread used up its stack", "C00000FD", "0x1; 0x[0-9A-F]+"),
                  "OverflowThread::Recurse(int)"));
}

// Frames of more than a page, which the compiler probes before it takes them; on Windows in a
// routine of the run time's, a leaf without unwind data, in which the overflow then faults. The
// last frame is larger than the room left, so that the report has that room to run in (Wine keeps
// none beyond it for the handler).
constexpr size_t kRoomToReport = 384 * 1024;

__attribute__((noinline)) int TakeMoreThanTheRoomLeft() {
  volatile char frame[2 * kRoomToReport];
  frame[0] = 1;
  return frame[0];
}

__attribute__((noinline)) int RecurseWithLargeFrames(int depth) {
  volatile char frame[12 * 1024];
  frame[0] = static_cast<char>(depth);
  if (port::testing::StackRoomLeft() < kRoomToReport) return TakeMoreThanTheRoomLeft();
  return RecurseWithLargeFrames(depth + 1) + frame[0];
}

// A stack overflow report whose faulting frame is named only by a function that holds it (the
// last frame's, or none where the fault is in a routine without a name), and whose call stack
// goes on from there through the recursion.
class LargeFrameOverflowMatcher : public ::testing::MatcherInterface<const std::string&> {
 public:
  bool MatchAndExplain(const std::string& text,
                       ::testing::MatchResultListener* listener) const override {
    std::vector<std::string> frames;
    if (!testing::FindReport(text, SehReport("The thread used up its stack", "C00000FD",
                                             "0x1; 0x[0-9A-F]+"),
                             true, frames, listener)) {
      return false;
    }
    const auto names = [&frames](size_t i, const std::string& function) {
      const std::string& line = frames[i];
      return line.size() >= function.size() &&
             line.compare(line.size() - function.size(), function.size(), function) == 0;
    };
    static const std::string kLast = "TakeMoreThanTheRoomLeft()";
    static const std::string kRecursion = "RecurseWithLargeFrames(int)";
    // The faulting frame, the last one, then the recursion.
    size_t at = names(0, ": (function-name not available)") ? 1 : 0;
    if (frames.size() < at + 9) {
      *listener << "has only " << frames.size() << " frames";
      return false;
    }
    if (!names(at, kLast)) {
      *listener << "names frame " << at << " " << frames[at];
      return false;
    }
    for (size_t i = at + 1; i < at + 9; ++i) {
      if (!names(i, kRecursion)) {
        *listener << "has frame " << i << " outside the recursion: " << frames[i];
        return false;
      }
    }
    return true;
  }
  void DescribeTo(std::ostream* out) const override {
    *out << "holds a stack overflow report that goes through the recursion";
  }
};

TEST(FatalHandlersDeathTest, StackOverflowWithFramesLargerThanAPage) {
  EXPECT_EXIT(
      {
        InstallStderrLogger();
        g_read_only_value = RecurseWithLargeFrames(0);
      },
      ::testing::ExitedWithCode(port::kFatalExitCode),
      ::testing::MakeMatcher(new LargeFrameOverflowMatcher));
}

volatile bool g_throw = true;

// The test framework would catch what a test body throws; a noexcept boundary inside the body
// lets it escape every catch there, with the body's frame still on the stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"

TEST(FatalHandlersDeathTest, UncaughtLibraryException) {
  EXPECT_FATAL_REPORT(
      [] () noexcept { if (g_throw) throw csvExp(3, wbuffer(u"CCsvParser - broken")); }(),
      SehReport("Visual C++ Exception", "E06D7363", ""),
      FatalHandlersDeathTest_UncaughtLibraryException);
}

TEST(FatalHandlersDeathTest, UncaughtStandardException) {
  EXPECT_FATAL_REPORT([] () noexcept { if (g_throw) throw std::runtime_error("broken"); }(),
                      SehReport("Visual C++ Exception", "E06D7363", ""),
                      FatalHandlersDeathTest_UncaughtStandardException);
}

#pragma GCC diagnostic pop

TEST(FatalHandlersDeathTest, ExplicitTerminate) {
  EXPECT_FATAL_REPORT(std::terminate(),
                      Escaped("5 util.errhnd: process has been terminated in an unexpected way"),
                      FatalHandlersDeathTest_ExplicitTerminate);
}

TEST(FatalHandlersDeathTest, AllocationFailure) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  char* volatile block = nullptr;
  EXPECT_FATAL_REPORT(
      {
        block = new char[port::testing::SizeBeyondAddressSpace()];
        block[0] = 1;
      },
      Escaped("5 util.errhnd: not enough memory, process aborted"),
      FatalHandlersDeathTest_AllocationFailure);
}

TEST(FatalHandlersDeathTest, UnexpectedExceptionHandler) {
  EXPECT_EXIT(
      {
        InstallStderrLogger();
        try {
          throw csvExp(3, wbuffer(u"CCsvParser - broken"));
        } catch (...) {
          UnexpectedExceptionHandler();
        }
      },
      ::testing::ExitedWithCode(port::kFatalExitCode),
      FatalReport(Escaped("5 util.errhnd: an unexpected exception has occured, process aborted\n"
                          "@ CCsvParser - broken")));
}

// A sink that faults: the report's own fault must end the process, not recurse or be killed.
class FaultingSink : public ILogSink {
 public:
  void Write(int64_t, int32_t, const wbuffer&, const wbuffer&) override {
    volatile int* null = nullptr;
    g_read_only_value = LoadUnchecked(null);
  }
  void Flush() override {}
};

TEST(FatalHandlersDeathTest, FaultInsideTheReportEndsTheProcess) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer keeps a fault inside a signal handler from reaching it";
#endif
  volatile int* null = nullptr;
  EXPECT_EXIT(
      {
        auto logger = std::make_shared<CLogger>();
        logger->AddSink(std::make_shared<FaultingSink>());
        SetLogger(logger);
        g_read_only_value = LoadUnchecked(null);
      },
      ::testing::ExitedWithCode(port::kFatalExitCode), "");
}

// Faults in its first Write, then writes to the standard error like its base.
class FaultingOnceSink : public CFileLogSink {
 public:
  using CFileLogSink::CFileLogSink;
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    if (!faulted_.exchange(true)) {
      volatile int* null = nullptr;
      g_read_only_value = LoadUnchecked(null);
    }
    CFileLogSink::Write(time, severity, channel, message);
  }
  void Flush() override {}

 private:
  std::atomic<bool> faulted_{false};
};

// The report of a fault on the logging thread cannot wait for that thread to deliver it. (While
// another thread waits in an entry point for delivery, the report cannot get the logger at all:
// the time limit ends the process then.)
TEST(FatalHandlersDeathTest, FaultOnTheLoggingThreadIsReported) {
  EXPECT_EXIT(
      {
        auto logger = std::make_shared<CLogger>();
        logger->AddSink(std::make_shared<FaultingOnceSink>(port::StandardErrorHandle()));
        if (!logger->SetAsyncMode(true, 16)) port::ExitImmediately(1);
        SetLogger(logger);
        logger->Post(5, wbuffer::view(u"test"), wbuffer::view(u"first"));
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(port::kFatalExitCode),
      FatalReport(SehReport(kAccessViolation, "C0000005", "0x0; 0x0"),
                  "FaultingOnceSink::Write("));
}

// A sink that never returns, as a report would that waits on a lock the faulting code held.
class BlockedSink : public ILogSink {
 public:
  void Write(int64_t, int32_t, const wbuffer&, const wbuffer&) override {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  void Flush() override {}
};

// Both kinds of report: of a fault, and of the terminate handler.
TEST(FatalHandlersDeathTest, AReportThatHangsIsCutShort) {
  volatile int* null = nullptr;
  for (const bool fault : {true, false}) {
    SCOPED_TRACE(fault ? "fault" : "terminate");
    EXPECT_EXIT(
        {
          port::SetFatalReportTimeLimit(1);
          auto logger = std::make_shared<CLogger>();
          logger->AddSink(std::make_shared<BlockedSink>());
          SetLogger(logger);
          if (fault) g_read_only_value = LoadUnchecked(null);
          std::terminate();
        },
        ::testing::ExitedWithCode(port::kFatalExitCode), "");
  }
}

std::atomic<bool> g_first_report_written{false};
std::atomic<bool> g_second_failure_near{false};

// Holds the first report until the second failure has had its chance to end the process.
class HoldingSink : public CFileLogSink {
 public:
  using CFileLogSink::CFileLogSink;
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    g_first_report_written.store(true);
    while (!g_second_failure_near.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CFileLogSink::Write(time, severity, channel, message);
  }
};

// Two threads fail together, each with a fault or each calling terminate: the second waits
// for the report of the first, which is written whole.
TEST(FatalHandlersDeathTest, ASecondFailureWaitsForTheFirstReport) {
  volatile int* null = nullptr;
  for (const bool fault : {true, false}) {
    SCOPED_TRACE(fault ? "faults" : "terminate");
    auto fail = [fault, null] {
      if (fault) g_read_only_value = LoadUnchecked(null);
      std::terminate();
    };
    EXPECT_EXIT(
        {
          auto logger = std::make_shared<CLogger>();
          logger->AddSink(std::make_shared<HoldingSink>(port::StandardErrorHandle()));
          SetLogger(logger);
          std::thread second([&] {
            while (!g_first_report_written.load()) std::this_thread::yield();
            g_second_failure_near.store(true);
            fail();
          });
          fail();
        },
        ::testing::ExitedWithCode(port::kFatalExitCode),
        FatalReport(fault ? SehReport(kAccessViolation, "C0000005", "0x0; 0x0")
                          : Escaped("5 util.errhnd: process has been terminated in an unexpected "
                                    "way")));
  }
}

TEST(FatalHandlers, DescribeSehException) {
  port::ExceptionRecord record;
  record.code = 0x12345;
  record.address = reinterpret_cast<const void*>(uintptr_t{0xAB});
  const std::string pid = std::to_string(port::CurrentProcessId());
  const std::string tid = std::to_string(port::CurrentThreadId());
  const std::string address = std::string(sizeof(void*) * 2 - 2, '0') + "AB";
  EXPECT_EQ(Narrow(DescribeSehException(record).c_str()),
            "Unknown Exception (exp. number: 0x12345).\n  pid            = " + pid +
                "\n  tid            = " + tid + "\n  exp. code addr = 0x" + address);

  record.code = 0xC0000005;
  record.parameter_count = 2;
  record.parameters[0] = 1;
  record.parameters[1] = 0xDEADBEEF;
  const std::string text = Narrow(DescribeSehException(record).c_str());
  EXPECT_EQ(text.substr(0, kAccessViolation.size()), kAccessViolation);
  EXPECT_EQ(text.substr(text.find("\n  exp.")),
            "\n  exp. code addr = 0x" + address + "\n  parameters     = 0x1; 0xDEADBEEF");
}

__attribute__((noinline)) buffer StackOfNamedFunction() {
  buffer stack = GetCallStackText();
  asm volatile("");  // keeps the call from becoming a tail call
  return stack;
}

TEST(FatalHandlers, CallStackTextNamesTheCallers) {
  const std::string stack(StackOfNamedFunction().c_str());
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.back(), '\n');
  size_t lines = 0;
  for (size_t at = 0; at < stack.size(); at = stack.find('\n', at) + 1) {
    EXPECT_EQ(stack.compare(at, 2, "  "), 0) << stack;
    ++lines;
  }
  EXPECT_GT(lines, 2u);
  EXPECT_NE(stack.find("StackOfNamedFunction()\n"), std::string::npos) << stack;
  EXPECT_NE(stack.find("FatalHandlers_CallStackTextNamesTheCallers_Test::TestBody()\n"),
            std::string::npos)
      << stack;
}

}  // namespace
}  // namespace Ruvo
