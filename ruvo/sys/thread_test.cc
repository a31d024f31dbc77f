#include "ruvo/sys/thread.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/testing/system_probes.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/testing/sync_testing.h"

namespace Ruvo {
namespace {

using test_support::Eventually;
using test_support::LetOthersRun;

// What the bodies below report; it outlives the thread objects.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<bool> body_done{false};
  std::atomic<int32_t> state_at_stop{-1};
  std::atomic<bool> exited{false};
  std::atomic<bool> held{false};  // while set, a body waits before it does anything else
};

// Runs until asked to stop, or returns 42 at once when told to.
class TestThread : public TThread {
 public:
  enum class Body { kReturn, kUntilStopped, kThrow };
  TestThread(Probe& probe, Body body, bool handles = false)
      : TThread(THREAD_PRIORITY_NORMAL, 0), probe_(probe), body_(body), handles_(handles) {}

  int32_t Run() override {
    // Destroying the object of a live thread destroys this class's part before TThread's
    // destructor stops the body: from here on only the probe and the TThread part are used.
    Probe* probe = &probe_;
    TThread* self = this;
    const Body body = body_;
    while (probe->held.load()) YieldThread();
    probe->runs.fetch_add(1);
    if (body == Body::kThrow) throw std::runtime_error("body");
    while (body == Body::kUntilStopped && !self->StopRequested()) YieldThread();
    probe->state_at_stop.store(self->State());
    probe->body_done.store(true);
    return 42;
  }
  bool OnException() override { return handles_; }

 protected:
  Probe& probe_;

 private:
  Body body_;
  bool handles_;
};

// Notes its end in the probe. OnExit uses a member, so an object of this class must not be
// destroyed while its thread runs.
class ExitingThread : public TestThread {
 public:
  using TestThread::TestThread;
  void OnExit() override { probe_.exited.store(true); }
};

std::string Text(const byExp& e) { return port::EncodeOsString(e.Description().sv()); }

template <class F>
void ExpectThreadExp(F call, int32_t code, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const threadExp& e) {
    EXPECT_EQ(e.Code(), code);
    EXPECT_EQ(Text(e), text);
  }
}

TEST(TThread, RunsOnlyOnceResumedAndFinishes) {
  Probe probe;
  ExitingThread thread(probe, TestThread::Body::kReturn);
  EXPECT_EQ(thread.State(), TThread::kCreated);
  LetOthersRun();
  EXPECT_EQ(probe.runs.load(), 0);
  probe.held.store(true);
  thread.Resume();
  thread.Resume();  // harmless while running
  probe.held.store(false);
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(thread.State(), TThread::kFinished);
  EXPECT_EQ(thread.Result(), 42);
  EXPECT_TRUE(probe.exited.load());
  EXPECT_EQ(probe.runs.load(), 1);
  ExpectThreadExp([&] { thread.Resume(); }, 3, "TThread::Resume - invalid state : 4");
  ExpectThreadExp([&] { thread.SetPriority(THREAD_PRIORITY_LOWEST); }, 3,
                  "TThread::SetPriority - invalid state : 4");
  EXPECT_TRUE(thread.TryStop());
  EXPECT_TRUE(thread.Wait(0));
  // A finished object runs again once created again.
  thread.Create(false, 64 * 1024);
  thread.Resume();
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(probe.runs.load(), 2);
}

TEST(TThread, TryStopResumesASuspendedThread) {
  Probe probe;
  TestThread thread(probe, TestThread::Body::kUntilStopped);
  EXPECT_FALSE(thread.TryStop());
  // The body may already have seen the request and ended here, so what it saw is checked below.
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.state_at_stop.load(), TThread::kStopRequested);
  EXPECT_EQ(thread.State(), TThread::kFinished);
  EXPECT_FALSE(thread.StopRequested());  // reset when the system thread is let go
}

TEST(TThread, WaitWithTimeoutAndCreateOnALiveThread) {
  Probe probe;
  TestThread thread(probe, TestThread::Body::kUntilStopped);
  ExpectThreadExp([&] { thread.Create(false, 0); }, 2,
                  "TThread::Create - the thread was already created");
  thread.Resume();
  EXPECT_FALSE(thread.Wait(0));
  EXPECT_FALSE(thread.Wait(20));
  thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  ExpectThreadExp([&] { thread.Create(false, 0); }, 2,
                  "TThread::Create - the thread was already created");
  EXPECT_FALSE(thread.TryStop());
  EXPECT_TRUE(thread.Wait(10000));
  EXPECT_EQ(thread.Result(), 42);
}

TEST(TThread, DestroyingALiveThreadStopsItFirst) {
  for (const bool resumed : {true, false}) {
    SCOPED_TRACE(resumed ? "running" : "suspended");
    Probe probe;
    auto thread = std::make_unique<TestThread>(probe, TestThread::Body::kUntilStopped);
    if (resumed) {
      thread->Resume();
      ASSERT_TRUE(Eventually([&] { return probe.runs.load() == 1; }));
    }
    thread.reset();
    // The body had ended, and saw the killed state, before the memory went.
    EXPECT_EQ(probe.body_done.load(), resumed);
    EXPECT_EQ(probe.state_at_stop.load(), resumed ? TThread::kKilled : -1);
    EXPECT_EQ(probe.runs.load(), resumed ? 1 : 0);
  }
}

std::atomic<int> g_plain_runs{0};
std::atomic<bool> g_plain_destroying{false};
std::atomic<int> g_plain_late_runs{0};

// A body that only counts whether it started after its object began to go. Made at the lowest
// priority, it gets a processor only once its maker waits.
class PlainThread : public TThread {
 public:
  PlainThread() : TThread(THREAD_PRIORITY_IDLE, 0) { g_plain_destroying.store(false); }
  ~PlainThread() override { g_plain_destroying.store(true); }
  int32_t Run() override {
    g_plain_runs.fetch_add(1);
    if (g_plain_destroying.load()) g_plain_late_runs.fetch_add(1);
    return 0;
  }
};

// An object destroyed right after Resume, before its thread got a processor (both threads share
// one here, and the new one has the lowest priority), ends without its body ever running; nothing
// reads the half-destroyed object's class.
TEST(TThreadDeathTest, DestroyedRightAfterResume) {
  constexpr int kRounds = 20;
  EXPECT_EXIT(
      {
        if (!port::testing::KeepToOneProcessor()) std::_Exit(2);
        for (int round = 0; round < kRounds; ++round) {
          auto thread = std::make_unique<PlainThread>();
          thread->Resume();
          thread.reset();
        }
        std::_Exit(g_plain_late_runs.load() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Resumed and waited for, the same body runs once.
TEST(TThread, ResumedAndWaitedForRunsItsBody) {
  const int before = g_plain_runs.load();
  PlainThread thread;
  thread.Resume();
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(g_plain_runs.load(), before + 1);
}

TEST(TThread, HandledExceptionEndsNormallyWithResultZero) {
  Probe probe;
  ExitingThread thread(probe, TestThread::Body::kThrow, /*handles=*/true);
  thread.Resume();
  EXPECT_TRUE(thread.Wait());
  EXPECT_EQ(thread.State(), TThread::kFinished);
  EXPECT_EQ(thread.Result(), 0);
  EXPECT_TRUE(probe.exited.load());
}

TEST(TThreadDeathTest, UnhandledExceptionEndsTheProcess) {
  Probe probe;
  EXPECT_EXIT(
      {
        TestThread thread(probe, TestThread::Body::kThrow);
        thread.Resume();
        thread.Wait();
      },
      ::testing::ExitedWithCode(port::kFatalExitCode), "");
}

TEST(TThread, SeveralWaitersAllReturn) {
  Probe probe;
  TestThread thread(probe, TestThread::Body::kUntilStopped);
  thread.Resume();
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (thread.Wait()) returned.fetch_add(1);
    });
  }
  LetOthersRun();
  EXPECT_EQ(returned.load(), 0);
  thread.TryStop();
  for (std::thread& w : waiters) w.join();
  EXPECT_EQ(returned.load(), 3);
  EXPECT_EQ(thread.State(), TThread::kFinished);
}

// A body that deletes its own object at the end.
class SelfDeleting : public TThread {
 public:
  explicit SelfDeleting(std::atomic<bool>& destroyed)
      : TThread(THREAD_PRIORITY_NORMAL, 0), destroyed_(destroyed) {}
  ~SelfDeleting() override { destroyed_.store(true); }
  int32_t Run() override { return 1; }

 private:
  std::atomic<bool>& destroyed_;
};

TEST(TThread, AutoDeleteDestroysTheObjectAfterTheBody) {
  std::atomic<bool> destroyed{false};
  auto* thread = new SelfDeleting(destroyed);
  // The constructor created it without auto-delete; a finished object is created again with it.
  thread->Resume();
  ASSERT_TRUE(thread->Wait());
  thread->Create(true, 0);
  thread->Resume();
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

// Reports the size of the stack it runs on.
class StackThread : public TThread {
 public:
  explicit StackThread(uint32_t stack_size) : TThread(THREAD_PRIORITY_NORMAL, stack_size) {}
  ~StackThread() override { Wait(); }

  int32_t Run() override {
    stack_size = port::testing::ThreadStackSize();
    return 0;
  }

  size_t stack_size = 0;
};

// The size is the room reserved for the thread's stack.
TEST(TThread, StackSizeIsPassedThrough) {
#ifdef _WIN32
  // Windows reserves in steps of 64 KiB, so these are reserved exactly; both are below the
  // program's own reservation (that of the main thread, 2 MiB).
  const uint32_t sizes[] = {1024u * 1024, 1536u * 1024};
#else
  const uint32_t sizes[] = {512u * 1024};
#endif
  for (const uint32_t size : sizes) {
    StackThread thread(size);
    thread.Resume();
    ASSERT_TRUE(thread.Wait());
#ifdef _WIN32
    EXPECT_EQ(thread.stack_size, size);
#else
    EXPECT_GE(thread.stack_size, size);
    EXPECT_LT(thread.stack_size, 2 * size);
#endif
  }
}

}  // namespace
}  // namespace Ruvo
