// Uncontended acquisition and release of the library's recursive lock against
// std::recursive_mutex, on one thread: the cost every singleton lookup, registry call and logging
// queue operation pays when nobody else wants the lock. Plain and nested (a second acquisition by
// the owner), and for CRecMutex also the spinning acquisitions (SpinLock(1400) is what the
// settings registry uses).
//
// Each runs twice: first in a process that has only the benchmark's thread (OneThread), where
// both locks skip the bus lock of their atomic operations, then with a second, idle thread alive
// (TwoThreads), as in any process where a lock matters. The idle thread is started by the first
// TwoThreads benchmark and lives until exit, so the OneThread rows must run first (they are
// registered first).
//
//   rec_mutex_bench [--benchmark_repetitions=N ...]
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "ruvo/sys/rec_mutex.h"

namespace {

using Ruvo::CRecMutex;

struct OneThread {
  static void Prepare() {}
};

// A thread that waits, doing nothing, until the program ends.
class IdleThread {
 public:
  IdleThread()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          wake_.wait(lock, [this] { return stop_; });
        }) {}
  ~IdleThread() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

struct TwoThreads {
  static void Prepare() { static IdleThread idle; }
};

struct Lock {
  static void Acquire(CRecMutex& m) { m.Lock(); }
  static void Acquire(std::recursive_mutex& m) { m.lock(); }
};
struct SpinLock1400 {
  static void Acquire(CRecMutex& m) { m.SpinLock(1400); }
};
struct SpinLockForever {
  static void Acquire(CRecMutex& m) { m.SpinLockForever(); }
};

void Release(CRecMutex& m) { m.Unlock(); }
void Release(std::recursive_mutex& m) { m.unlock(); }

template <class Process, class Mutex, class How>
void BM_LockUnlock(benchmark::State& state) {
  Process::Prepare();
  Mutex mutex;
  for (auto _ : state) {
    How::Acquire(mutex);
    benchmark::ClobberMemory();
    Release(mutex);
  }
}

template <class Process, class Mutex, class How>
void BM_NestedLockUnlock(benchmark::State& state) {
  Process::Prepare();
  Mutex mutex;
  for (auto _ : state) {
    How::Acquire(mutex);
    How::Acquire(mutex);
    benchmark::ClobberMemory();
    Release(mutex);
    Release(mutex);
  }
}

#define TABVERT_LOCK_BENCHMARKS(Process)                                           \
  BENCHMARK_TEMPLATE(BM_LockUnlock, Process, CRecMutex, Lock);                     \
  BENCHMARK_TEMPLATE(BM_LockUnlock, Process, std::recursive_mutex, Lock);          \
  BENCHMARK_TEMPLATE(BM_LockUnlock, Process, CRecMutex, SpinLock1400);             \
  BENCHMARK_TEMPLATE(BM_LockUnlock, Process, CRecMutex, SpinLockForever);          \
  BENCHMARK_TEMPLATE(BM_NestedLockUnlock, Process, CRecMutex, Lock);               \
  BENCHMARK_TEMPLATE(BM_NestedLockUnlock, Process, std::recursive_mutex, Lock)

TABVERT_LOCK_BENCHMARKS(OneThread);
TABVERT_LOCK_BENCHMARKS(TwoThreads);

}  // namespace

BENCHMARK_MAIN();
