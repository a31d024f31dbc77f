#include "ruvo/sys/producer_consumer_lock.h"

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/sys/testing/sync_testing.h"

namespace Ruvo::IMPL {
namespace {

using test_support::Eventually;
using test_support::ForcedMultiprocessor;
using test_support::LetOthersRun;

// A bounded queue of ints built the way the logging queue uses the lock.
class Queue {
 public:
  explicit Queue(int32_t capacity, uint32_t spins = 0) : lock_(capacity) {
    lock_.SetSpinCount(spins);
  }
  void Push(int item) {
    lock_.BeginPush();
    items_.push_back(item);
    lock_.EndPush();
  }
  int Pop() {
    lock_.BeginPop();
    const int item = items_.front();
    items_.pop_front();
    lock_.EndPop();
    return item;
  }
  size_t Size() {
    lock_.LockQueue();
    const size_t size = items_.size();
    lock_.UnlockQueue();
    return size;
  }

 private:
  FASTPDU_SPIN_PCLOCK lock_;
  std::deque<int> items_;
};

TEST(FASTPDU_SPIN_PCLOCK, AFullQueueHoldsTheNextPushUntilAPopEnds) {
  Queue queue(2);
  queue.Push(1);
  queue.Push(2);
  std::atomic<bool> pushed{false};
  std::thread third([&] {
    queue.Push(3);
    pushed = true;
  });
  LetOthersRun();
  EXPECT_FALSE(pushed);
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_TRUE(Eventually([&] { return pushed.load(); }));
  third.join();
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), 3);
}

// Several producers and one consumer through a small queue: every item arrives exactly once, in
// each producer's order. Capacity 1 keeps producers piling up on the free-slot gate, so that
// pops end while several of them wait.
TEST(FASTPDU_SPIN_PCLOCK, DeliversEveryItemOnceToTheConsumer) {
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;
  struct Case {
    int32_t capacity;
    uint32_t spins;
    bool multiprocessor;
  };
  const Case cases[] = {{1, 0, true}, {3, 1000, true}, {1, 1000, false}, {3, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " spins " +
                 std::to_string(c.spins) + (c.multiprocessor ? " multi" : " single"));
    const ForcedMultiprocessor forced(c.multiprocessor);
    Queue queue(c.capacity, c.spins);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kItems; ++i) queue.Push(p * kItems + i);
      });
    }
    std::vector<int> next(kProducers, 0);  // the next item expected from each producer
    int wrong = 0;
    for (int n = 0; n < kProducers * kItems; ++n) {
      const int item = queue.Pop();
      const int producer = item / kItems;
      if (producer < 0 || producer >= kProducers || item % kItems != next[producer]++) ++wrong;
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(wrong, 0);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kItems) << p;
    EXPECT_EQ(queue.Size(), 0u);
  }
}

}  // namespace
}  // namespace Ruvo::IMPL
