// `IMPL::FASTPDU_SPIN_PCLOCK`, the synchronisation of a bounded producer/consumer queue: the
// logging queue calls BeginPush / EndPush around adding an item and BeginPop / EndPop around
// taking one. A producer waits while the queue is full, the consumer while it is empty, and the
// queue's contents are touched only under the queue lock, which spins before it blocks.
//
//   free-slot count  starts at minus the capacity; each push in progress or done adds one, each
//                    pop done takes one away. At 0 or above a producer has to wait.
//   free-slot gate   a semaphore made on the first wait, maximum the capacity: several producers
//                    can be blocked on a full queue while the consumer ends several pops.
//   item semaphore   counts the items ready to be taken, maximum the capacity.
//   queue lock       taken with SpinLock(spin count), or SpinLockForever when the count is 0.
//
// Any number of producers may push at once; the consumer side is meant for one thread.
// Failures of the semaphores throw semExp (ruvo/sys/semaphore.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/sys/rec_mutex.h"
#include "ruvo/sys/semaphore.h"

namespace Ruvo::IMPL {

class FASTPDU_SPIN_PCLOCK {
 public:
  // capacity: how many items the queue may hold (at least 1, else semExp code 1).
  explicit FASTPDU_SPIN_PCLOCK(int32_t capacity);

  FASTPDU_SPIN_PCLOCK(const FASTPDU_SPIN_PCLOCK&) = delete;
  FASTPDU_SPIN_PCLOCK& operator=(const FASTPDU_SPIN_PCLOCK&) = delete;

  // Waits for a free slot, then takes the queue lock.
  void BeginPush();
  // Gives the queue lock back and announces the item to the consumer.
  void EndPush();
  // Waits for an item, then takes the queue lock.
  void BeginPop();
  // Gives the queue lock back and frees the slot, waking a waiting producer.
  void EndPop();

  // The queue lock alone, for reading the queue's state between pushes and pops.
  void LockQueue();
  void UnlockQueue() { queue_lock_.Unlock(); }

  int32_t Capacity() const noexcept { return capacity_; }
  // Spinning attempts of the queue lock before it blocks; 0 (the start): spin until had.
  uint32_t SpinCount() const noexcept { return spin_count_.load(std::memory_order_relaxed); }
  void SetSpinCount(uint32_t count) noexcept {
    spin_count_.store(count, std::memory_order_relaxed);
  }

 private:
  int32_t capacity_;
  std::atomic<int32_t> free_slots_;
  CSem free_slot_gate_;
  CSem items_;
  CRecMutex queue_lock_;
  std::atomic<uint32_t> spin_count_{0};
};

}  // namespace Ruvo::IMPL
