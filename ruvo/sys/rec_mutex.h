// `CRecMutex`, the library's recursive lock, its scoped holder `CRecMutexGuard`, and `InitLock`,
// the one lock under which every create-on-first-use singleton of the library is built.
//
// The lock lives in user memory: an acquisition or release nobody contends is one atomic
// operation and no system call (while the process has a single thread, a plain read and write).
// A kernel semaphore is made only when a thread first has to wait, and is kept until the lock is
// destroyed. The owning thread may acquire again; each acquisition needs its Unlock.
//
// Besides blocking (Lock), a lock may be taken by spinning: SpinLock(n) tries n times before it
// blocks, SpinLockForever never blocks. Both spin only on a machine with more than one processor
// (IsMultiprocessor, ruvo/sys/sys_info.h); on a single processor a spinning thread would only
// keep the owner from running, so they block at once there (as they do while the process has no
// other thread). A spinner does not announce itself, so SpinLockForever suits only short
// critical sections.
//
// The constructor is constexpr and the fields start as -1, 0, 0 and no semaphore, so a lock in
// static storage is ready before any initialiser of any unit runs, and may be used by them.
// Destroying a lock that is held, or unlocking one the caller does not hold, is not detected.
//
// Failures of the semaphore throw semExp: 1 when it cannot be made (the acquisition then fails
// and leaves the lock as it was), 4 or 5 when waiting on or releasing it fails.
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/sys/semaphore.h"

namespace Ruvo {

class CRecMutex {
 public:
  constexpr CRecMutex() noexcept = default;
  // Closes the semaphore if one was made; a close failure is thrown unless an exception is
  // already propagating.
  ~CRecMutex() noexcept(false) = default;

  CRecMutex(const CRecMutex&) = delete;
  CRecMutex& operator=(const CRecMutex&) = delete;

  // Every acquisition returns true; failures are thrown.
  bool Lock();
  // Up to n attempts without waiting on a multiprocessor machine, then Lock. n = 0: Lock.
  bool SpinLock(uint32_t n);
  // On a multiprocessor machine: attempts until the lock is had. Otherwise Lock.
  bool SpinLockForever();
  void Unlock();

  // Whether the semaphore for waiting threads has been made (the lock was contended once).
  bool HasSemaphore() const noexcept { return semaphore_.IsCreated(); }
  // Identifies that semaphore; null before the first contention.
  port::SemaphoreHandle SemaphoreHandle() const noexcept { return semaphore_.Handle(); }

 private:
  // One attempt without waiting: takes the free lock or adds a recursion for its owner.
  bool __TryAcquire(uint32_t self);
  void __SetOwner(uint32_t self);

  // -1 when free; otherwise the acquisitions held (each recursion counts) and requested, less one.
  std::atomic<int32_t> lock_count_{-1};
  // How many times the owner holds the lock; touched only by the owner.
  std::atomic<int32_t> recursion_{0};
  // The owner's thread id, 0 when free; other threads only compare it with their own id.
  std::atomic<uint32_t> owner_{0};
  CSem semaphore_;
};

// Holds a lock for a scope: locks when constructed, unlocks when destroyed unless the holder
// unlocked it earlier with Unlock.
class CRecMutexGuard {
 public:
  explicit CRecMutexGuard(CRecMutex& mutex) : mutex_(&mutex), locked_(mutex.Lock()) {}
  // Takes the lock with SpinLock(spins).
  CRecMutexGuard(CRecMutex& mutex, uint32_t spins)
      : mutex_(&mutex), locked_(mutex.SpinLock(spins)) {}
  // An unlock failure is thrown unless an exception is already propagating.
  ~CRecMutexGuard() noexcept(false);

  CRecMutexGuard(const CRecMutexGuard&) = delete;
  CRecMutexGuard& operator=(const CRecMutexGuard&) = delete;

  // Gives the lock back before the scope ends; nothing when it is not held.
  void Unlock();
  // Takes the lock again after Unlock; nothing when it is held.
  void Lock();

 private:
  CRecMutex* mutex_;
  bool locked_;
};

// The library initialisation lock. A singleton made on first use tests its pointer, takes this
// lock, tests again, builds, and releases the lock; building may make further singletons under
// the same lock, which is why it is recursive. Constant-initialised: usable from any static
// initialiser.
extern constinit CRecMutex InitLock;

}  // namespace Ruvo
