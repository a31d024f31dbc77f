// The POSIX side of thread control: priorities as nice values.
#include "ruvo/port/thread_control.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include <gtest/gtest.h>

#include "ruvo/port/thread.h"

namespace Ruvo::port {
namespace {

struct Body {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread_id{0};
  std::atomic<int> nice{-100};
};

uint32_t Record(void* argument) {
  auto* body = static_cast<Body*>(argument);
  body->thread_id.store(CurrentThreadId());
  body->nice.store(getpriority(PRIO_PROCESS, 0));
  body->runs.fetch_add(1);
  return 7;
}

TEST(PosixThreadControl, PrioritiesAreNiceValues) {
  for (const auto& [priority, nice] : {std::pair{-2, 10}, std::pair{-15, 19}, std::pair{-1, 5},
                                       std::pair{-4, 19}}) {
    Body body;
    const NewThreadResult started = StartSuspendedThread(Record, &body, 0);
    ASSERT_NE(started.handle, nullptr) << started.error;
    // Set before it runs: the body sees the nice value.
    EXPECT_EQ(SetThreadPriority(started.handle, priority), 0u);
    EXPECT_EQ(ResumeThread(started.handle), 0u);
    EXPECT_EQ(JoinThread(started.handle), 0u);
    CloseThread(started.handle);
    EXPECT_EQ(body.nice.load(), std::max(nice, getpriority(PRIO_PROCESS, 0))) << priority;
  }
}

// An ordinary user may lower a nice value but not raise it: a refused raise keeps the priority
// and is no error. Run as an ordinary user, also when the tests run as root.
TEST(PosixThreadControlDeathTest, RefusedRaiseIsNoError) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
        Body body;
        const NewThreadResult started = StartSuspendedThread(Record, &body, 0);
        const uint32_t error = SetThreadPriority(started.handle, 2);  // highest: nice -10
        ResumeThread(started.handle);
        JoinThread(started.handle);
        CloseThread(started.handle);
        _exit(error == 0 && body.nice.load() == getpriority(PRIO_PROCESS, 0) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Ruvo::port
