// Semaphores and manual-reset events: the two objects the library's threads wait on. Used by the
// library's semaphore and event classes and, through them, by its recursive lock (which makes a
// semaphore only when two threads contend) and the logging queue.
//
// Both behave as their Windows namesakes do:
//   - a semaphore counts between 0 and a maximum fixed when it is made; a release that would take
//     the count past the maximum fails with kErrorTooManyPosts and changes nothing;
//   - an event is either raised or not; once raised it lets every waiter pass until it is
//     cleared, and a raise releases every thread waiting at that moment even when the event is
//     cleared again before they run.
// Waits take a timeout in milliseconds, kInfiniteWait for none. The timeout is measured on a
// monotonic clock, so changing the wall clock neither shortens nor stretches it, and a signal
// delivered to the waiting thread neither ends the wait nor restarts its timeout.
//
// Calls report 0 or the system error number of a failure (error.h); a null handle fails with
// kErrorInvalidParameter. An object must not be closed while a thread waits on it.
#pragma once

#include <cstdint>

#include "ruvo/port/error.h"

namespace Ruvo::port {

inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// The outcome of a wait: with error 0, signalled tells whether the object let the caller pass
// (false: the timeout ran out); otherwise the system error number of a failed wait.
struct WaitStatus {
  uint32_t error = 0;
  bool signalled = false;
};

using SemaphoreHandle = struct SemaphoreObject*;

struct NewSemaphoreResult {
  SemaphoreHandle handle = nullptr;  // null: failed with error
  uint32_t error = 0;
};

// Fails with kErrorInvalidParameter unless 0 <= initial <= maximum and maximum > 0.
NewSemaphoreResult NewSemaphore(int32_t initial, int32_t maximum);
// Takes one count, waiting up to the timeout for one to be released.
WaitStatus WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeout_ms);
// Adds count (at least 1, else kErrorInvalidParameter) and wakes as many waiters;
// kErrorTooManyPosts past the maximum.
uint32_t PostSemaphore(SemaphoreHandle semaphore, int32_t count);
// Frees the semaphore; the handle is no longer valid afterwards, whatever the outcome.
uint32_t CloseSemaphore(SemaphoreHandle semaphore);

using EventHandle = struct EventObject*;

struct NewEventResult {
  EventHandle handle = nullptr;  // null: failed with error
  uint32_t error = 0;
};

NewEventResult NewEvent(bool raised);
// Passes at once while the event is raised; otherwise waits up to the timeout for a raise.
WaitStatus WaitEvent(EventHandle event, uint32_t timeout_ms);
uint32_t RaiseEvent(EventHandle event);
uint32_t ClearEvent(EventHandle event);
// Frees the event; the handle is no longer valid afterwards, whatever the outcome.
uint32_t CloseEvent(EventHandle event);

}  // namespace Ruvo::port
