#include "ruvo/log/log.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ruvo/core/log_hooks.h"
#include "ruvo/log/log_sinks.h"
#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/log_io.h"
#include "ruvo/sys/thread.h"

namespace Ruvo {
namespace {

// Counts what reaches the filter: the only way to see that a logger without sinks got nothing.
class CountingFilter : public ILogFilter {
 public:
  bool Accept(int64_t, int32_t, const wbuffer&, const wbuffer&) override {
    ++calls;
    return true;
  }
  int calls = 0;
};

// Installs a logger for one test and empties the slot afterwards.
class LogEntryPoints : public ::testing::Test {
 protected:
  void Install(int32_t threshold, bool with_sink, uint32_t max_length = 64) {
    logger_ = std::make_shared<CLogger>(threshold, max_length);
    logger_->SetFilter(filter_);
    if (with_sink) logger_->AddSink(sink_);
    SetLogger(logger_);
  }
  void TearDown() override { SetLogger(nullptr); }

  std::shared_ptr<CLogger> logger_;
  std::shared_ptr<CountingFilter> filter_ = std::make_shared<CountingFilter>();
  std::shared_ptr<CMemoryLogSink> sink_ = std::make_shared<CMemoryLogSink>();
};

TEST_F(LogEntryPoints, EmptySlotDoesNothing) {
  ASSERT_EQ(GetLogger(), nullptr);
  LogFormat(u"util.errhnd", u"%d", 1);
  LogText(u"util.errhnd", wbuffer::view(u"text"));
  FlushLog();
  // Installing a logger afterwards shows nothing was kept back for it.
  Install(0, true);
  FlushLog();
  EXPECT_TRUE(sink_->Entries().empty());
  EXPECT_EQ(filter_->calls, 0);
}

TEST_F(LogEntryPoints, ThresholdAndSinksDecide) {
  const struct {
    int32_t threshold;
    bool with_sink;
    bool delivered;
  } cases[] = {{4, true, true}, {5, true, true}, {6, true, false}, {0, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold) + (c.with_sink ? "" : " no sink"));
    filter_ = std::make_shared<CountingFilter>();
    sink_ = std::make_shared<CMemoryLogSink>();
    Install(c.threshold, c.with_sink);
    LogText(u"util.trd.imp", wbuffer::view(u"text"));
    LogFormat(u"util.errhnd", u"n=%d", 7);
    EXPECT_EQ(filter_->calls, c.delivered ? 2 : 0);
    const auto entries = sink_->Entries();
    if (!c.delivered) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].channel, u"util.trd.imp");
    EXPECT_EQ(entries[0].message, u"text");
    EXPECT_EQ(entries[0].severity, 5);
    EXPECT_EQ(entries[1].channel, u"util.errhnd");
    EXPECT_EQ(entries[1].message, u"n=7");
    // Every entry point flushes after posting.
    EXPECT_EQ(sink_->FlushCount(), 2u);
  }
}

TEST_F(LogEntryPoints, FormatIsBoundedByTheMaximumLength) {
  Install(0, true, 8);
  LogFormat(u"c", u"%s", u"12345678");
  LogFormat(u"c", u"%s", u"123456789");
  const auto entries = sink_->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, u"12345678");
  EXPECT_EQ(entries[1].message, u"");
}

TEST_F(LogEntryPoints, SetLoggerReturnsThePreviousOne) {
  Install(0, true);
  auto other = std::make_shared<CLogger>();
  EXPECT_EQ(SetLogger(other), logger_);
  EXPECT_EQ(GetLogger(), other);
  EXPECT_EQ(SetLogger(nullptr), other);
}

// The floors below this library (threads, FatalExit) reach the entry points through the hooks it
// plugs in, with the same results.
TEST_F(LogEntryPoints, TheFloorsBelowReachThemThroughTheHooks) {
  Install(0, true, 8);
  IMPL::HookedLogText(u"util.trd.imp", wbuffer::view(u"text"));
  IMPL::HookedLogFormat(u"util.trd.imp", u"%s", u"12345678");
  IMPL::HookedLogFormat(u"util.trd.imp", u"%s", u"123456789");
  IMPL::HookedFlushLog();
  const auto entries = sink_->Entries();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) EXPECT_EQ(entry.channel, u"util.trd.imp");
  EXPECT_EQ(entries[0].message, u"text");
  EXPECT_EQ(entries[1].message, u"12345678");
  EXPECT_EQ(entries[2].message, u"");
  EXPECT_EQ(sink_->FlushCount(), 4u);
}

// Writes to standard error, after a while: what a flush does not wait for never shows.
class SlowStderrSink : public CFileLogSink {
 public:
  SlowStderrSink() : CFileLogSink(port::StandardErrorHandle()) {}
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CFileLogSink::Write(time, severity, channel, message);
  }
};

class FailingThread : public TThread {
 public:
  FailingThread() : TThread(THREAD_PRIORITY_NORMAL, 0) {}
  int32_t Run() override { throw std::runtime_error("body"); }
};

// A library thread whose failure ends the process flushes the log first, so an entry still on
// its way to the sinks arrives.
TEST(LogEntryPointsDeathTest, AFailingThreadFlushesTheLogFirst) {
  EXPECT_EXIT(
      {
        auto logger = std::make_shared<CLogger>();
        logger->AddSink(std::make_shared<SlowStderrSink>());
        logger->SetAsyncMode(true, 16);
        SetLogger(logger);
        logger->Post(5, wbuffer::view(u"ch"), wbuffer::view(u"posted before the failure"));
        FailingThread thread;
        thread.Resume();
        thread.Wait();
      },
      ::testing::ExitedWithCode(port::kFatalExitCode), "posted before the failure");
}

}  // namespace
}  // namespace Ruvo
