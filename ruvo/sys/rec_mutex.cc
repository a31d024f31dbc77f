#include "ruvo/sys/rec_mutex.h"

#include <exception>

#include "ruvo/port/thread.h"
#include "ruvo/sys/spin_pause.h"
#include "ruvo/sys/sys_info.h"

namespace Ruvo {
namespace {

// Adds delta to the lock count and returns the value it had. While the process has one thread,
// nobody else can see the count, so a plain read and write do, without the bus lock an atomic
// addition costs (glibc's own mutexes skip it the same way). The thread that makes a second thread
// ends that state itself, and making the thread publishes what it wrote.
int32_t AddToCount(std::atomic<int32_t>& count, int32_t delta) {
  if (port::IsSingleThreadedProcess()) {
    const int32_t before = count.load(std::memory_order_relaxed);
    count.store(before + delta, std::memory_order_relaxed);
    return before;
  }
  return count.fetch_add(delta, std::memory_order_acq_rel);
}

// Spinning only helps when another thread may hold the lock and run meanwhile.
bool MaySpin() { return IsMultiprocessor() && !port::IsSingleThreadedProcess(); }

}  // namespace

constinit CRecMutex InitLock;

void CRecMutex::__SetOwner(uint32_t self) {
  owner_.store(self, std::memory_order_relaxed);
  recursion_.store(1, std::memory_order_relaxed);
}

bool CRecMutex::__TryAcquire(uint32_t self) {
  int32_t expected = -1;
  if (lock_count_.load(std::memory_order_relaxed) == -1 &&
      lock_count_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    __SetOwner(self);
    return true;
  }
  if (owner_.load(std::memory_order_relaxed) != self) return false;
  AddToCount(lock_count_, 1);
  recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return true;
}

bool CRecMutex::Lock() {
  const uint32_t self = port::CurrentThreadId();
  if (AddToCount(lock_count_, 1) == -1) {
    __SetOwner(self);
    return true;
  }
  // Only this thread ever writes its own id here, so seeing it means the lock is ours.
  if (owner_.load(std::memory_order_relaxed) == self) {
    recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
  }
  try {
    semaphore_.__InitOnce(0, 1);
  } catch (...) {
    AddToCount(lock_count_, -1);
    throw;
  }
  semaphore_.P(INFINITE);
  __SetOwner(self);
  return true;
}

bool CRecMutex::SpinLock(uint32_t n) {
  if (n != 0 && MaySpin()) {
    const uint32_t self = port::CurrentThreadId();
    for (uint32_t i = 0; i < n; ++i) {
      if (__TryAcquire(self)) return true;
      SpinPause();
    }
  }
  return Lock();
}

bool CRecMutex::SpinLockForever() {
  if (!MaySpin()) return Lock();
  const uint32_t self = port::CurrentThreadId();
  while (!__TryAcquire(self)) SpinPause();
  return true;
}

void CRecMutex::Unlock() {
  const int32_t recursion = recursion_.load(std::memory_order_relaxed) - 1;
  recursion_.store(recursion, std::memory_order_relaxed);
  if (recursion != 0) {
    AddToCount(lock_count_, -1);
    return;
  }
  owner_.store(0, std::memory_order_relaxed);
  if (AddToCount(lock_count_, -1) - 1 < 0) return;
  // A thread has counted itself in and waits, or is about to: hand the lock over.
  semaphore_.__InitOnce(0, 1);
  semaphore_.V(1);
}

CRecMutexGuard::~CRecMutexGuard() noexcept(false) {
  if (!locked_) return;
  try {
    mutex_->Unlock();
  } catch (...) {
    if (std::uncaught_exceptions() == 0) throw;
  }
}

void CRecMutexGuard::Unlock() {
  if (!locked_) return;
  locked_ = false;
  mutex_->Unlock();
}

void CRecMutexGuard::Lock() {
  if (locked_) return;
  locked_ = mutex_->Lock();
}

}  // namespace Ruvo
