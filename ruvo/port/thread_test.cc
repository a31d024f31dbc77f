/*
 * Checks thread ids, the single-threaded query and thread-local slots against a second
 * std::thread. Where that thread writes a plain local, the join comes before the read, so the two
 * don't race.
 */
#include "ruvo/port/thread.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(OsThread, IdIsStableAndOwnToEachThread) {
  const uint32_t main_id = CurrentThreadId();
  EXPECT_NE(main_id, 0u);
  EXPECT_EQ(CurrentThreadId(), main_id);
  uint32_t other_id = 0;
  std::thread([&] { other_id = CurrentThreadId(); }).join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, main_id);
}

TEST(OsThread, NeverSingleThreadedWhileAnotherThreadLives) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) std::this_thread::yield();
  });
  // Asked before stop is set: the other thread loops until then, so it still exists here.
  EXPECT_FALSE(IsSingleThreadedProcess());
  stop = true;
  other.join();
  EXPECT_GE(ProcessorCount(), 1u);
  YieldTimeSlice();
}

TEST(OsThread, SlotsHoldOneValuePerThread) {
  const NewTlsSlotResult slot = NewTlsSlot();
  ASSERT_EQ(slot.error, 0u);
  int value = 0;
  EXPECT_EQ(SetTlsSlotValue(slot.index, &value), 0u);
  EXPECT_EQ(GetTlsSlotValue(slot.index).value, &value);
  // Starts non-null, so the null expected below can only come from the other thread's lookup.
  TlsValue seen_there{&value, 0};
  std::thread([&] { seen_there = GetTlsSlotValue(slot.index); }).join();
  EXPECT_EQ(seen_there.value, nullptr);
  EXPECT_EQ(seen_there.error, 0u);
  EXPECT_EQ(FreeTlsSlot(slot.index), 0u);
}

}  // namespace
}  // namespace Ruvo::port
