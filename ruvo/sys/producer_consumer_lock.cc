/*
 * Gates pushes with a signed slot count, so a producer touches the gate semaphore only when the
 * queue is full.
 */
#include "ruvo/sys/producer_consumer_lock.h"

namespace Ruvo::IMPL {

FASTPDU_SPIN_PCLOCK::FASTPDU_SPIN_PCLOCK(int32_t capacity)
    : capacity_(capacity), free_slots_(capacity > 0 ? -capacity : 0) {
  items_.__Init(0, capacity);
}

void FASTPDU_SPIN_PCLOCK::LockQueue() {
  const uint32_t spins = SpinCount();
  if (spins != 0) {
    queue_lock_.SpinLock(spins);
  } else {
    queue_lock_.SpinLockForever();
  }
}

void FASTPDU_SPIN_PCLOCK::BeginPush() {
  // With capacity 2 the count starts at -2: two pushes read -2 and -1 and pass, a third reads 0
  // and waits.
  if (free_slots_.fetch_add(1, std::memory_order_acq_rel) >= 0) {
    try {
      free_slot_gate_.__InitOnce(0, capacity_);
    } catch (...) {
      // Without this, a later EndPop would post the gate for a producer that has already left.
      free_slots_.fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
    free_slot_gate_.P(INFINITE);
  }
  LockQueue();
}

void FASTPDU_SPIN_PCLOCK::EndPush() {
  queue_lock_.Unlock();
  items_.V(1);
}

void FASTPDU_SPIN_PCLOCK::BeginPop() {
  items_.P(INFINITE);
  LockQueue();
}

void FASTPDU_SPIN_PCLOCK::EndPop() {
  queue_lock_.Unlock();
  if (free_slots_.fetch_sub(1, std::memory_order_acq_rel) - 1 >= 0) {
    // A producer has counted itself in and waits, or is about to.
    free_slot_gate_.__InitOnce(0, capacity_);
    free_slot_gate_.V(1);
  }
}

}  // namespace Ruvo::IMPL
