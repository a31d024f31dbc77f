#include "ruvo/port/thread_control.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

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

TEST(ThreadControl, RunsTheBodyOnlyOnceResumed) {
  Body body;
  const NewThreadResult started = StartSuspendedThread(Record, &body, 0);
  ASSERT_NE(started.handle, nullptr) << started.error;
  const WaitStatus early = WaitThread(started.handle, 30);
  EXPECT_EQ(early.error, 0u);
  EXPECT_FALSE(early.signalled);
  EXPECT_EQ(body.runs.load(), 0);
  // Lowered before it runs: the body sees the nice value of THREAD_PRIORITY_LOWEST.
  EXPECT_EQ(SetThreadPriority(started.handle, -2), 0u);
  EXPECT_EQ(ResumeThread(started.handle), 0u);
  EXPECT_EQ(ResumeThread(started.handle), 0u);
  EXPECT_TRUE(WaitThread(started.handle, kInfiniteWait).signalled);
  EXPECT_EQ(JoinThread(started.handle), 0u);
  CloseThread(started.handle);
  EXPECT_EQ(body.runs.load(), 1);
  EXPECT_EQ(body.thread_id.load(), started.thread_id);
  EXPECT_EQ(body.nice.load(), 10);
}

TEST(ThreadControl, CancelledStartSkipsTheBody) {
  Body body;
  const NewThreadResult started = StartSuspendedThread(Record, &body, 128 * 1024);
  ASSERT_NE(started.handle, nullptr);
  CancelThreadStart(started.handle);
  EXPECT_EQ(ResumeThread(started.handle), 0u);  // too late: the start was cancelled
  EXPECT_TRUE(WaitThread(started.handle, kInfiniteWait).signalled);
  EXPECT_EQ(JoinThread(started.handle), 0u);
  CloseThread(started.handle);
  EXPECT_EQ(body.runs.load(), 0);
}

// An ordinary user may lower a nice value but not raise it: a refused raise keeps the priority
// and is no error. Run as an ordinary user, also when the tests run as root.
TEST(ThreadControlDeathTest, RefusedRaiseIsNoError) {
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
