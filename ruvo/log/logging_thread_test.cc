#include "ruvo/log/logging_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/log/log_sinks.h"
#include "ruvo/log/logger.h"
#include "ruvo/sys/testing/sync_testing.h"

namespace Ruvo {
namespace {

using test_support::Eventually;
using test_support::LetOthersRun;

// A sink that takes its time, so that a flush which does not wait for delivery returns early.
class SlowSink : public CMemoryLogSink {
 public:
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    CMemoryLogSink::Write(time, severity, channel, message);
  }
};

// A sink that holds the logging thread in Write until released.
class StalledSink : public CMemoryLogSink {
 public:
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    entered.fetch_add(1);
    while (!released.load()) std::this_thread::yield();
    CMemoryLogSink::Write(time, severity, channel, message);
  }
  std::atomic<int> entered{0};
  std::atomic<bool> released{false};
};

wbuffer Text(const std::string& text) {
  wbuffer out;
  append_widened(out, text);
  return out;
}

TEST(AsyncLogger, FlushReturnsOnlyAfterDelivery) {
  CLogger logger;
  auto sink = std::make_shared<SlowSink>();
  logger.AddSink(sink);
  ASSERT_TRUE(logger.SetAsyncMode(true, 16));
  for (uint32_t i = 1; i <= 20; ++i) {
    logger.Post(5, wbuffer::view(u"ch"), Text(std::to_string(i)));
    logger.Flush();
    const auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), i);
    EXPECT_EQ(entries.back().message, Text(std::to_string(i)));
    EXPECT_EQ(sink->FlushCount(), i);
  }
}

TEST(AsyncLogger, ModeChangesAndDestructionDeliverEverything) {
  auto sink = std::make_shared<SlowSink>();
  {
    CLogger logger;
    logger.AddSink(sink);
    ASSERT_TRUE(logger.SetAsyncMode(true, 4));
    ASSERT_TRUE(logger.SetAsyncMode(true, 4));  // already on: the same thread stays
    EXPECT_TRUE(logger.IsAsync());
    for (int i = 0; i < 5; ++i) logger.Post(5, wbuffer::view(u"ch"), wbuffer::view(u"a"));
    ASSERT_TRUE(logger.SetAsyncMode(false, 0));
    EXPECT_FALSE(logger.IsAsync());
    EXPECT_EQ(sink->Entries().size(), 5u);
    EXPECT_EQ(sink->ThreadEndCount(), 1u);  // one thread ran and ended
    ASSERT_TRUE(logger.SetAsyncMode(true, 4));
    for (int i = 0; i < 5; ++i) logger.Post(5, wbuffer::view(u"ch"), wbuffer::view(u"b"));
  }
  EXPECT_EQ(sink->Entries().size(), 10u);
  EXPECT_EQ(sink->ThreadEndCount(), 2u);
}

// A logger with a queue of two records, full behind record 1, which its sink holds in Write.
class FullQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_->AddSink(sink_);
    ASSERT_TRUE(logger_->SetAsyncMode(true, 2));
    logger_->Post(5, wbuffer::view(u"ch"), wbuffer::view(u"1"));
    ASSERT_TRUE(Eventually([&] { return sink_->entered.load() == 1; }));
    logger_->Post(5, wbuffer::view(u"ch"), wbuffer::view(u"2"));
    logger_->Post(5, wbuffer::view(u"ch"), wbuffer::view(u"3"));
  }

  std::shared_ptr<StalledSink> sink_ = std::make_shared<StalledSink>();
  std::unique_ptr<CLogger> logger_ = std::make_unique<CLogger>();
};

TEST_F(FullQueue, BlocksThePoster) {
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    logger_->Post(5, wbuffer::view(u"ch"), wbuffer::view(u"4"));
    posted.store(true);
  });
  LetOthersRun();
  EXPECT_FALSE(posted.load());
  sink_->released.store(true);
  ASSERT_TRUE(Eventually([&] { return posted.load(); }));
  poster.join();
  logger_->Flush();
  const auto entries = sink_->Entries();
  ASSERT_EQ(entries.size(), 4u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].message, Text(std::to_string(i + 1)));
  }
}

TEST_F(FullQueue, SwitchingOffDeliversEverything) {
  // The record that stops the thread waits for room while the thread still delivers.
  std::thread off([&] { EXPECT_TRUE(logger_->SetAsyncMode(false, 0)); });
  LetOthersRun();
  sink_->released.store(true);
  off.join();
  EXPECT_EQ(sink_->Entries().size(), 3u);
  EXPECT_EQ(sink_->ThreadEndCount(), 1u);
}

// A caller may change or free the texts it posted as soon as Post returns: the record queued
// holds its own copies, also of texts the caller passed as views of its own buffers.
TEST_F(FullQueue, QueuedRecordsOwnTheirTexts) {
  std::thread poster([&] {
    char16_t channel[] = u"bank";
    char16_t message[] = u"amount=100";
    logger_->Post(5, wbuffer::view(channel), wbuffer::view(message));
    std::u16string_view(u"cash").copy(channel, 4);
    std::u16string_view(u"amount=999").copy(message, 10);
  });
  ASSERT_TRUE(Eventually([&] { return sink_->entered.load() == 1; }));
  sink_->released.store(true);
  poster.join();  // its stack, which the texts were on, is gone
  logger_->Flush();
  const auto entries = sink_->Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].channel, wbuffer::view(u"bank"));
  EXPECT_EQ(entries[3].message, wbuffer::view(u"amount=100"));
}

// A sink that, delivering "ping", logs "echo" through its own logger and flushes it.
class EchoingSink : public CMemoryLogSink {
 public:
  explicit EchoingSink(CLogger& logger) : logger_(logger) {}
  void Write(int64_t time, int32_t severity, const wbuffer& channel,
             const wbuffer& message) override {
    CMemoryLogSink::Write(time, severity, channel, message);
    if (message == wbuffer::view(u"ping")) {
      logger_.Post(severity, channel, wbuffer::view(u"echo"));
      logger_.Flush();
    }
  }

 private:
  CLogger& logger_;
};

// What the logging thread posts itself is delivered at once: queuing it behind a full queue, or
// waiting for it to be delivered, would wait for the thread that has to do it.
TEST(AsyncLogger, EntriesPostedOnTheLoggingThreadAreDeliveredAtOnce) {
  CLogger logger;
  auto sink = std::make_shared<EchoingSink>(logger);
  logger.AddSink(sink);
  ASSERT_TRUE(logger.SetAsyncMode(true, 2));
  for (int i = 0; i < 4; ++i) logger.Post(5, wbuffer::view(u"ch"), wbuffer::view(u"ping"));
  logger.Flush();
  const auto entries = sink->Entries();
  ASSERT_EQ(entries.size(), 8u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].message, wbuffer::view(i % 2 == 0 ? u"ping" : u"echo")) << i;
  }
}

TEST(AsyncLogger, ConcurrentProducersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPosts = 500;
  CLogger logger;
  auto sink = std::make_shared<CMemoryLogSink>();
  logger.AddSink(sink);
  ASSERT_TRUE(logger.SetAsyncMode(true, 8));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&logger, p] {
      const wbuffer channel = Text(std::to_string(p));
      for (int i = 0; i < kPosts; ++i) logger.Post(5, channel, Text(std::to_string(i)));
    });
  }
  for (std::thread& t : producers) t.join();
  logger.Flush();
  // Each producer's records arrive complete and in its order.
  std::vector<int> next(kProducers, 0);
  for (const auto& entry : sink->Entries()) {
    const int p = entry.channel[0] - u'0';
    ASSERT_EQ(entry.message, Text(std::to_string(next[p]))) << "producer " << p;
    ++next[p];
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPosts);
}

}  // namespace
}  // namespace Ruvo
