// `CSem`, a counting semaphore with a maximum count: P takes a count (waiting for one up to a
// timeout), V gives counts back. The recursive lock makes one on its first contention and hands
// the lock over through it; the logging queue gates its producers and its consumer with two.
//
// An object starts without a semaphore: __Init makes one, or __InitOnce when several threads may
// race to make the same one. It may therefore live in static storage. Any thread may call P and
// V; no thread may still wait in P when the object is destroyed.
//
// Failures throw semExp (code: __Init 1, ~CSem 3, P 4, V 5). A V that would take the count past
// the maximum fails (error number port::kErrorTooManyPosts) and changes nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/port/sync.h"

namespace Ruvo {

// A timeout that never runs out, for P and CEvent::Wait.
inline constexpr uint32_t INFINITE = port::kInfiniteWait;

class CSem {
 public:
  constexpr CSem() noexcept = default;
  // Closes the semaphore if there is one; a close failure is thrown unless an exception is
  // already propagating.
  ~CSem() noexcept(false);

  CSem(const CSem&) = delete;
  CSem& operator=(const CSem&) = delete;

  // Makes the semaphore with the given count and maximum; a semaphore made before is closed.
  void __Init(int32_t initial, int32_t maximum);
  // Makes the semaphore unless there is one already. Threads that race here agree on one: the
  // first to install its semaphore wins and the others close theirs.
  void __InitOnce(int32_t initial, int32_t maximum);

  // True when a count was taken, false when the timeout (milliseconds, INFINITE: none) ran out.
  bool P(uint32_t timeout = INFINITE);
  // Releases count counts, waking as many waiters.
  void V(int32_t count = 1);

  bool IsCreated() const noexcept { return Handle() != nullptr; }
  // Identifies the semaphore held; null when none.
  port::SemaphoreHandle Handle() const noexcept { return handle_.load(std::memory_order_acquire); }

 private:
  static port::SemaphoreHandle __Create(int32_t initial, int32_t maximum);
  static void __Close(port::SemaphoreHandle handle);

  std::atomic<port::SemaphoreHandle> handle_{nullptr};
};

}  // namespace Ruvo
