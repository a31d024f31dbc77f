/*
 * Takes real threads through start, resume, cancel, wait and join. Each body gets a pointer to a
 * local of its test, so the thread is joined before that local goes out of scope. The handle
 * outlives the join and is freed last, by CloseThread.
 */
#include "ruvo/port/thread_control.h"

#include <atomic>

#include <gtest/gtest.h>

#include "ruvo/port/thread.h"

namespace Ruvo::port {
namespace {

struct Body {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread_id{0};
};

uint32_t Record(void* argument) {
  auto* body = static_cast<Body*>(argument);
  body->thread_id.store(CurrentThreadId());
  body->runs.fetch_add(1);
  return 7;
}

TEST(ThreadControl, RunsTheBodyOnlyOnceResumed) {
  Body body;
  const NewThreadResult started = StartSuspendedThread(Record, &body, 0);
  ASSERT_NE(started.handle, nullptr) << started.error;
  // Nothing has resumed the thread yet, so this wait runs out its 30 ms; a timeout shows as
  // signalled false with error 0.
  const WaitStatus early = WaitThread(started.handle, 30);
  EXPECT_EQ(early.error, 0u);
  EXPECT_FALSE(early.signalled);
  EXPECT_EQ(body.runs.load(), 0);
  // Lowered before it runs.
  EXPECT_EQ(SetThreadPriority(started.handle, -2), 0u);
  EXPECT_EQ(ResumeThread(started.handle), 0u);
  // A repeated resume succeeds without effect: runs is still 1 at the end.
  EXPECT_EQ(ResumeThread(started.handle), 0u);
  EXPECT_TRUE(WaitThread(started.handle, kInfiniteWait).signalled);
  EXPECT_EQ(JoinThread(started.handle), 0u);
  CloseThread(started.handle);
  EXPECT_EQ(body.runs.load(), 1);
  EXPECT_EQ(body.thread_id.load(), started.thread_id);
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

uint32_t JoinItself(void* argument) {
  auto* handle = static_cast<std::atomic<ThreadHandle>*>(argument);
  while (handle->load() == nullptr) YieldTimeSlice();
  return JoinThread(handle->load());
}

TEST(ThreadControl, AThreadCannotJoinItself) {
  std::atomic<ThreadHandle> handle{nullptr};
  const NewThreadResult started = StartSuspendedThread(JoinItself, &handle, 0);
  ASSERT_NE(started.handle, nullptr);
  // Stored before the resume, so the body finds it non-null at its first load.
  handle = started.handle;
  EXPECT_EQ(ResumeThread(started.handle), 0u);
  // A self-join that blocked would keep the body from returning, and this wait would never end.
  EXPECT_TRUE(WaitThread(started.handle, kInfiniteWait).signalled);
  EXPECT_EQ(JoinThread(started.handle), 0u);
  CloseThread(started.handle);
}

}  // namespace
}  // namespace Ruvo::port
