/*
 * Checks the semaphores and events of the layer with real threads and a steady clock. One test
 * covers the counts that creating and posting accept, one passes null handles, and one runs the
 * same timeout and wake-up steps over both kinds of object. A wait reports an error number and a
 * signalled flag separately, so running out of time is error 0 with the flag unset, not a failure.
 */
#include "ruvo/port/sync.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(OsSemaphore, CountsBetweenZeroAndItsMaximum) {
  struct Case {
    int32_t initial, maximum;
    uint32_t error;
  };
  // The maximum must be at least 1 and the initial count must lie between 0 and the maximum: 2/2
  // is accepted, 0/0 and 3/2 are not.
  const Case cases[] = {
      {0, 1, 0},
      {2, 2, 0},
      {0, 0, kErrorInvalidParameter},
      {-1, 1, kErrorInvalidParameter},
      {3, 2, kErrorInvalidParameter},
      {0, -4, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    const NewSemaphoreResult made = NewSemaphore(c.initial, c.maximum);
    EXPECT_EQ(made.error, c.error) << c.initial << "/" << c.maximum;
    EXPECT_EQ(made.handle == nullptr, c.error != 0);
    if (made.handle != nullptr) {
      EXPECT_EQ(CloseSemaphore(made.handle), 0u);
    }
  }

  const SemaphoreHandle s = NewSemaphore(1, 3).handle;
  EXPECT_EQ(PostSemaphore(s, 3), kErrorTooManyPosts);  // 1 + 3 > 3: nothing is added
  EXPECT_EQ(PostSemaphore(s, 0), kErrorInvalidParameter);
  // The two refused posts left the count at 1, so this one brings it to exactly 3 and the next has
  // no room.
  EXPECT_EQ(PostSemaphore(s, 2), 0u);
  EXPECT_EQ(PostSemaphore(s, 1), kErrorTooManyPosts);
  // A timeout of 0 only polls. Three waits take the count from 3 to 0, and the fourth finds
  // nothing.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(WaitSemaphore(s, 0).signalled) << i;
  const WaitStatus empty = WaitSemaphore(s, 0);
  EXPECT_EQ(empty.error, 0u);
  EXPECT_FALSE(empty.signalled);
  EXPECT_EQ(CloseSemaphore(s), 0u);
}

TEST(OsSyncObjects, NullHandlesAreInvalidParameters) {
  EXPECT_EQ(WaitSemaphore(nullptr, 0).error, kErrorInvalidParameter);
  EXPECT_EQ(PostSemaphore(nullptr, 1), kErrorInvalidParameter);
  EXPECT_EQ(CloseSemaphore(nullptr), kErrorInvalidParameter);
  EXPECT_EQ(WaitEvent(nullptr, 0).error, kErrorInvalidParameter);
  EXPECT_EQ(RaiseEvent(nullptr), kErrorInvalidParameter);
  EXPECT_EQ(ClearEvent(nullptr), kErrorInvalidParameter);
  EXPECT_EQ(CloseEvent(nullptr), kErrorInvalidParameter);
}

// Each object with its wait and its release.
struct SyncCase {
  const char* name;
  std::function<WaitStatus(uint32_t)> wait;
  std::function<void()> release;
};

TEST(OsSyncObjects, TimeoutsRunOutAndReleasesWakeTheWaiter) {
  const SemaphoreHandle semaphore = NewSemaphore(0, 1).handle;
  const EventHandle event = NewEvent(false).handle;
  ASSERT_NE(semaphore, nullptr);
  ASSERT_NE(event, nullptr);
  const SyncCase cases[] = {
      {"semaphore", [&](uint32_t t) { return WaitSemaphore(semaphore, t); },
       [&] { PostSemaphore(semaphore, 1); }},
      {"event", [&](uint32_t t) { return WaitEvent(event, t); }, [&] { RaiseEvent(event); }},
  };
  for (const SyncCase& c : cases) {
    const Clock::time_point start = Clock::now();
    const WaitStatus timed_out = c.wait(60);
    // Only the lower bound is checked, because a busy machine may wake the thread much later.
    EXPECT_GE(Clock::now() - start, milliseconds(60)) << c.name;
    EXPECT_EQ(timed_out.error, 0u) << c.name;
    EXPECT_FALSE(timed_out.signalled) << c.name;

    std::atomic<bool> woken{false};
    // Starts with an error no wait is expected to return. It needs no atomic, unlike woken,
    // because it is read only after join().
    WaitStatus status{99, false};
    std::thread waiter([&] {
      status = c.wait(kInfiniteWait);
      woken = true;
    });
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_FALSE(woken) << c.name;
    c.release();
    waiter.join();
    EXPECT_EQ(status.error, 0u) << c.name;
    EXPECT_TRUE(status.signalled) << c.name;
  }
  // A raised event lets every waiter pass until it is cleared.
  EXPECT_TRUE(WaitEvent(event, 0).signalled);
  // The event is still raised from the release in the loop, and the wait just before did not lower
  // it.
  EXPECT_TRUE(WaitEvent(event, 0).signalled);
  EXPECT_EQ(ClearEvent(event), 0u);
  EXPECT_FALSE(WaitEvent(event, 0).signalled);
  EXPECT_EQ(CloseSemaphore(semaphore), 0u);
  EXPECT_EQ(CloseEvent(event), 0u);
}

}  // namespace
}  // namespace Ruvo::port
