// The POSIX side of semaphores and events: waits that signals neither end nor lose, and a raise
// that reaches a waiter that is already asleep.
#include "ruvo/port/sync.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The scheduler state of a thread as /proc shows it ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

TEST(PosixEvent, ARaiseReleasesTheWaitersEvenWhenClearedAtOnce) {
  const EventHandle event = NewEvent(false).handle;
  ASSERT_NE(event, nullptr);
  std::atomic<pid_t> waiter_tid{0};
  WaitStatus status;
  std::thread waiter([&] {
    waiter_tid = gettid();
    status = WaitEvent(event, 20000);
  });
  // Only the wait can put the waiter to sleep, and nothing else holds the event's mutex.
  while (waiter_tid == 0 || ThreadState(waiter_tid) != 'S') std::this_thread::yield();
  EXPECT_EQ(RaiseEvent(event), 0u);
  EXPECT_EQ(ClearEvent(event), 0u);
  waiter.join();
  EXPECT_EQ(status.error, 0u);
  EXPECT_TRUE(status.signalled);
  EXPECT_FALSE(WaitEvent(event, 0).signalled);
  EXPECT_EQ(CloseEvent(event), 0u);
}

std::atomic<int> g_signals_caught{0};
void CountSignal(int) { g_signals_caught.fetch_add(1, std::memory_order_relaxed); }

// Keeps sending SIGUSR1 (handled, without SA_RESTART) to a thread until stopped.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) : target_(target) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_);
    sender_ = std::thread([this] {
      while (!stop_) {
        pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(5));
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    sender_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

// A wait interrupted by signals all along still lasts its whole timeout, and one without a
// timeout still sees the release that comes after the signals.
TEST(PosixSyncObjects, SignalsNeitherShortenNorLoseAWait) {
  struct Case {
    const char* name;
    std::function<WaitStatus(uint32_t)> wait;
    std::function<void()> release;
  };
  const SemaphoreHandle semaphore = NewSemaphore(0, 1).handle;
  const EventHandle event = NewEvent(false).handle;
  const Case cases[] = {
      {"semaphore", [&](uint32_t t) { return WaitSemaphore(semaphore, t); },
       [&] { PostSemaphore(semaphore, 1); }},
      {"event", [&](uint32_t t) { return WaitEvent(event, t); }, [&] { RaiseEvent(event); }},
  };
  for (const Case& c : cases) {
    for (const uint32_t timeout : {250u, kInfiniteWait}) {
      g_signals_caught = 0;
      WaitStatus status{99, false};
      Clock::duration waited{};
      std::atomic<bool> finished{false}, storm_over{false};
      // The waiter outlives the storm, so that no signal is sent to a thread that has ended.
      std::thread waiter([&] {
        const Clock::time_point start = Clock::now();
        status = c.wait(timeout);
        waited = Clock::now() - start;
        finished = true;
        while (!storm_over) std::this_thread::sleep_for(milliseconds(1));
      });
      {
        const SignalStorm storm(waiter.native_handle());
        if (timeout == kInfiniteWait) {
          while (g_signals_caught < 20) std::this_thread::sleep_for(milliseconds(5));
          c.release();
        }
        while (!finished) std::this_thread::sleep_for(milliseconds(1));
      }
      storm_over = true;
      waiter.join();
      EXPECT_GT(g_signals_caught, 0) << c.name;
      EXPECT_EQ(status.error, 0u) << c.name;
      if (timeout == kInfiniteWait) {
        EXPECT_TRUE(status.signalled) << c.name;
      } else {
        EXPECT_FALSE(status.signalled) << c.name;
        EXPECT_GE(waited, milliseconds(timeout)) << c.name;
      }
    }
  }
  EXPECT_EQ(CloseSemaphore(semaphore), 0u);
  EXPECT_EQ(CloseEvent(event), 0u);
}

}  // namespace
}  // namespace Ruvo::port
