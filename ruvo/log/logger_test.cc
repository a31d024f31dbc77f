/*
 * Drives a synchronous logger with filters and sinks that fail on purpose, and looks at what
 * reaches the memory sinks. Each test shares its sinks with the logger, so it can still read them
 * after posting. No waiting is needed, since delivery is finished when Post returns.
 */
#include "ruvo/log/logger.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ruvo/log/log_sinks.h"

namespace Ruvo {
namespace {

class ScriptedFilter : public ILogFilter {
 public:
  enum class Answer { kAccept, kReject, kThrow };
  explicit ScriptedFilter(Answer answer) : answer_(answer) {}
  bool Accept(int64_t, int32_t, const wbuffer&, const wbuffer&) override {
    if (answer_ == Answer::kThrow) throw std::runtime_error("filter");
    return answer_ == Answer::kAccept;
  }

 private:
  Answer answer_;
};

class ThrowingSink : public ILogSink {
 public:
  void Write(int64_t, int32_t, const wbuffer&, const wbuffer&) override {
    throw std::runtime_error("write");
  }
  void Flush() override { throw std::runtime_error("flush"); }
};

TEST(CLogger, FilterDecidesAndAThrowingFilterAccepts) {
  const struct {
    ScriptedFilter::Answer answer;
    bool delivered;
  } cases[] = {{ScriptedFilter::Answer::kAccept, true},
               {ScriptedFilter::Answer::kReject, false},
               {ScriptedFilter::Answer::kThrow, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // A new logger and sink for each answer, so the expected count is 0 or 1 and not a sum over
    // earlier cases.
    CLogger logger;
    auto sink = std::make_shared<CMemoryLogSink>();
    logger.AddSink(sink);
    logger.SetFilter(std::make_shared<ScriptedFilter>(c.answer));
    logger.Post(3, wbuffer::view(u"ch"), wbuffer::view(u"m"));
    EXPECT_EQ(sink->Entries().size(), c.delivered ? 1u : 0u);
  }
}

TEST(CLogger, AThrowingSinkDoesNotStopTheNext) {
  CLogger logger;
  auto first = std::make_shared<CMemoryLogSink>();
  auto last = std::make_shared<CMemoryLogSink>();
  logger.AddSink(first);
  // The order matters: sinks are called as added, so only the one behind the thrower shows that
  // the loop went on. The one in front would get its entry anyway.
  logger.AddSink(std::make_shared<ThrowingSink>());
  logger.AddSink(last);
  const int64_t before = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  logger.Post(7, wbuffer::view(u"ch"), wbuffer::view(u"m"));
  logger.Flush();
  const int64_t after = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  for (const auto& sink : {first, last}) {
    const auto entries = sink->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].severity, 7);
    // Microseconds since 1970 by the wall clock, taken at the post.
    EXPECT_GE(entries[0].time, before);
    EXPECT_LE(entries[0].time, after);
    // Exactly one flush: Post leaves flushing to its caller, and the flush in the logger's
    // destructor has not happened yet.
    EXPECT_EQ(sink->FlushCount(), 1u);
  }
}

}  // namespace
}  // namespace Ruvo
