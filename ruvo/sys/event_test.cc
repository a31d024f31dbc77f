/*
 * Takes an event through waiting, raising and resetting, once created lowered and once created
 * raised.
 */
#include "ruvo/sys/event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Ruvo {
namespace {

TEST(CEvent, ARaisedEventPassesEveryWaiterUntilReset) {
  for (const bool initially : {false, true}) {
    CEvent event(initially);
    EXPECT_EQ(event.Wait(0), initially);
    if (!initially) {
      EXPECT_FALSE(event.Wait(20));
    }

    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        if (event.Wait()) ++passed;
      });
    }
    // Threads that reach Wait only after this call pass as well, because the event stays up until
    // the Reset below, which comes after the joins.
    event.Raise();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(passed, 4);
    EXPECT_TRUE(event.Wait(0));  // still raised: a manual-reset event stays up
    EXPECT_TRUE(event.Wait(0));

    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(20));
  }
}

}  // namespace
}  // namespace Ruvo
