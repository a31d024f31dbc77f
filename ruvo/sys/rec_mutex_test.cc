#include "ruvo/sys/rec_mutex.h"

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/sys/testing/sync_testing.h"

namespace Ruvo {
namespace {

using test_support::Eventually;
using test_support::ForcedMultiprocessor;
using test_support::LetOthersRun;

// Both must be constant-initialised for this unit to compile.
constinit CRecMutex g_static_lock;
constinit CRecMutex* g_init_lock = &InitLock;

// Takes the initialisation lock from a static initialiser of this unit, before main, nested and
// recursively, and gives every acquisition back, so that no test depends on running after another.
const bool g_locked_before_main = [] {
  CRecMutexGuard guard(*g_init_lock);
  CRecMutexGuard nested(g_static_lock);
  const bool locked = g_init_lock->Lock() && g_static_lock.SpinLock(10);
  if (locked) {
    g_static_lock.Unlock();
    g_init_lock->Unlock();
  }
  return locked;
}();

struct Acquisition {
  const char* name;
  std::function<bool(CRecMutex&)> acquire;
};

const Acquisition kAcquisitions[] = {
    {"Lock", [](CRecMutex& m) { return m.Lock(); }},
    {"SpinLock(0)", [](CRecMutex& m) { return m.SpinLock(0); }},
    {"SpinLock(50)", [](CRecMutex& m) { return m.SpinLock(50); }},
    {"SpinLockForever", [](CRecMutex& m) { return m.SpinLockForever(); }},
};

TEST(CRecMutex, WorksFromStaticInitialisers) {
  ASSERT_TRUE(g_locked_before_main);
  // Another thread finds both free.
  std::thread([] {
    CRecMutexGuard init(InitLock);
    CRecMutexGuard other(g_static_lock, 0);
  }).join();
}

TEST(CRecMutex, NestedAcquisitionsNeedAsManyUnlocks) {
  for (const bool multiprocessor : {false, true}) {
    const ForcedMultiprocessor forced(multiprocessor);
    for (const Acquisition& a : kAcquisitions) {
      SCOPED_TRACE(std::string(a.name) + (multiprocessor ? " multi" : " single"));
      CRecMutex mutex;
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.acquire(mutex));
      std::atomic<bool> got_in{false};
      std::thread other([&] {
        mutex.Lock();
        got_in = true;
        mutex.Unlock();
      });
      ASSERT_TRUE(Eventually([&] { return mutex.HasSemaphore(); }));  // the other one waits
      for (int i = 0; i < 2; ++i) {
        mutex.Unlock();
        LetOthersRun();
        EXPECT_FALSE(got_in) << "after unlock " << i + 1;
      }
      mutex.Unlock();
      other.join();
      EXPECT_TRUE(got_in);
    }
  }
}

TEST(CRecMutex, MakesOneSemaphoreOnTheFirstContentionOnly) {
  CRecMutex mutex;
  for (const Acquisition& a : kAcquisitions) {
    for (int i = 0; i < 1000; ++i) {
      a.acquire(mutex);
      a.acquire(mutex);
      mutex.Unlock();
      mutex.Unlock();
    }
  }
  EXPECT_FALSE(mutex.HasSemaphore());

  port::SemaphoreHandle first = nullptr;
  for (int round = 0; round < 3; ++round) {
    mutex.Lock();
    std::thread other([&] {
      mutex.Lock();
      mutex.Unlock();
    });
    ASSERT_TRUE(Eventually([&] { return mutex.HasSemaphore(); }));
    if (round == 0) first = mutex.SemaphoreHandle();
    EXPECT_EQ(mutex.SemaphoreHandle(), first) << round;
    mutex.Unlock();
    other.join();
  }
}

// Whether a thread that finds the lock held blocks at once (making the semaphore) or spins.
TEST(CRecMutex, SpinsOnlyOnAMultiprocessorMachine) {
  struct Case {
    const char* name;
    bool multiprocessor;
    std::function<bool(CRecMutex&)> acquire;
    bool blocks;
  };
  const Case cases[] = {
      {"Lock", true, [](CRecMutex& m) { return m.Lock(); }, true},
      {"SpinLock(0)", true, [](CRecMutex& m) { return m.SpinLock(0); }, true},
      {"SpinLock(0)", false, [](CRecMutex& m) { return m.SpinLock(0); }, true},
      {"SpinLock(many)", false, [](CRecMutex& m) { return m.SpinLock(2000000000); }, true},
      {"SpinLockForever", false, [](CRecMutex& m) { return m.SpinLockForever(); }, true},
      {"SpinLock(many)", true, [](CRecMutex& m) { return m.SpinLock(2000000000); }, false},
      {"SpinLockForever", true, [](CRecMutex& m) { return m.SpinLockForever(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.multiprocessor ? " multi" : " single"));
    const ForcedMultiprocessor forced(c.multiprocessor);
    CRecMutex mutex;
    mutex.Lock();
    std::atomic<bool> trying{false}, got_in{false};
    std::thread other([&] {
      trying = true;
      got_in = c.acquire(mutex);
      mutex.Unlock();
    });
    ASSERT_TRUE(Eventually([&] { return trying.load(); }));
    if (c.blocks) {
      EXPECT_TRUE(Eventually([&] { return mutex.HasSemaphore(); }));
    } else {
      LetOthersRun();
    }
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(got_in);
    EXPECT_EQ(mutex.HasSemaphore(), c.blocks);
  }
}

// Threads add to a plain counter under the lock with every kind of acquisition, nested and not.
// Each addition reads, sometimes yields, then writes, so two owners at once lose updates; they
// are also counted directly (and the thread sanitizer sees them as races).
TEST(CRecMutex, KeepsACounterExactUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  for (const bool multiprocessor : {true, false}) {
    SCOPED_TRACE(multiprocessor ? "multi" : "single");
    const ForcedMultiprocessor forced(multiprocessor);
    CRecMutex mutex;
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0};
    // Relaxed, so that these counts add no ordering of their own that could hide a race.
    auto add = [&] {
      if (inside.fetch_add(1, std::memory_order_relaxed) != 0) ++overlaps;
      const long value = counter;
      // Now and then the owner gives up the processor, so that others find the lock held.
      if (value % 128 == 0) std::this_thread::yield();
      counter = value + 1;
      inside.fetch_sub(1, std::memory_order_relaxed);
    };
    auto round = [&](int kind) {
      switch (kind % 5) {
        case 0: {
          CRecMutexGuard guard(mutex);
          add();
          guard.Unlock();
          guard.Lock();
          add();
          break;
        }
        case 1:
          mutex.SpinLock(100);
          add();
          mutex.Lock();  // recursive
          add();
          mutex.Unlock();
          mutex.Unlock();
          break;
        case 2:
          mutex.SpinLockForever();
          add();
          add();
          mutex.Unlock();
          break;
        case 3: {
          CRecMutexGuard outer(mutex, 10);
          CRecMutexGuard inner(mutex, 0);
          add();
          add();
          break;
        }
        default:
          mutex.Lock();
          mutex.SpinLockForever();  // recursive
          add();
          mutex.Unlock();
          add();
          mutex.Unlock();
      }
    };
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) round(r + t);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(counter, 2L * kThreads * kRounds);
  }
}

// The create-on-first-use pattern of the library's singletons: test, lock, test again, build;
// building one may build another under the same lock.
struct Singleton {
  std::atomic<int*> instance{nullptr};
  std::atomic<int> builds{0};

  int* Get(const std::function<void()>& while_building) {
    if (int* built = instance.load(std::memory_order_acquire)) return built;
    CRecMutexGuard guard(InitLock);
    if (instance.load(std::memory_order_relaxed) == nullptr) {
      while_building();
      ++builds;
      instance.store(new int(builds), std::memory_order_release);
    }
    return instance.load(std::memory_order_relaxed);
  }
  ~Singleton() { delete instance.load(); }
};

TEST(InitLock, BuildsEachSingletonOnceAcrossThreads) {
  Singleton inner, outer;
  std::vector<int*> seen(8);
  std::vector<std::thread> threads;
  for (int*& result : seen) {
    threads.emplace_back([&] {
      result = outer.Get([&] { inner.Get([] {}); });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(outer.builds, 1);
  EXPECT_EQ(inner.builds, 1);
  for (int* result : seen) EXPECT_EQ(result, seen[0]);
}

}  // namespace
}  // namespace Ruvo
