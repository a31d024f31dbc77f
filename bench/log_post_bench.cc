// Posts per second through a CLogger with one and four producer threads, delivered on the
// posting thread (synchronous) or through the logging thread and its queue (asynchronous). The
// sink only counts, so the figures are the logger's own cost. In asynchronous mode the timed
// loop measures how fast posts are accepted; since the queue holds at most 1024 records, that is
// the delivery rate over a run of many thousand posts. The flush after the loop is not timed.
// The texts posted are views, so each queued record copies both (a record owns its texts).
#include <atomic>
#include <memory>

#include <benchmark/benchmark.h>

#include "ruvo/log/logger.h"

namespace {

class CountingSink : public Ruvo::ILogSink {
 public:
  void Write(int64_t, int32_t, const Ruvo::wbuffer&, const Ruvo::wbuffer&) override {
    count.fetch_add(1, std::memory_order_relaxed);
  }
  void Flush() override {}
  std::atomic<uint64_t> count{0};
};

std::unique_ptr<Ruvo::CLogger> g_logger;
std::shared_ptr<CountingSink> g_sink;

void Post(benchmark::State& state, bool async) {
  if (state.thread_index() == 0) {
    g_logger = std::make_unique<Ruvo::CLogger>();
    g_sink = std::make_shared<CountingSink>();
    g_logger->AddSink(g_sink);
    if (async && !g_logger->SetAsyncMode(true, 1024)) state.SkipWithError("no logging thread");
  }
  const Ruvo::wbuffer channel = Ruvo::wbuffer::view(u"bench.log");
  const Ruvo::wbuffer message = Ruvo::wbuffer::view(u"a message of a typical length, 40 units");
  for (auto _ : state) g_logger->Post(5, channel, message);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // The other producers may still post: the logger outlives them until the next setup.
    g_logger->Flush();
  }
}

void BM_PostSync(benchmark::State& state) { Post(state, false); }
void BM_PostAsync(benchmark::State& state) { Post(state, true); }

BENCHMARK(BM_PostSync)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PostAsync)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
