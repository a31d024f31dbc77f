// The waiting machinery of this backend's semaphores, events and threads: a mutex and a
// condition variable on the monotonic clock, with deadlines fixed once and the usual locked
// call. Internal to the POSIX backend.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "ruvo/port/sync.h"

namespace Ruvo::port {

// A mutex and a condition variable on the monotonic clock, with the state the waiters test.
// Wakers signal while they hold the mutex, so a woken waiter that frees the object at once never
// races with a signal still in progress.
struct WaitObject {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

inline uint32_t InitWaitObject(WaitObject& object) {
  pthread_condattr_t attributes;
  int error = pthread_condattr_init(&attributes);
  if (error != 0) return static_cast<uint32_t>(error);
  error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (error == 0) error = pthread_cond_init(&object.cond, &attributes);
  pthread_condattr_destroy(&attributes);
  if (error != 0) return static_cast<uint32_t>(error);
  error = pthread_mutex_init(&object.mutex, nullptr);
  if (error != 0) pthread_cond_destroy(&object.cond);
  return static_cast<uint32_t>(error);
}

inline uint32_t CloseWaitObject(WaitObject* object) {
  if (object == nullptr) return EINVAL;
  int error = pthread_cond_destroy(&object->cond);
  const int mutex_error = pthread_mutex_destroy(&object->mutex);
  if (error == 0) error = mutex_error;
  return static_cast<uint32_t>(error);
}

inline timespec Deadline(uint32_t timeout_ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline;
  const long nanoseconds = now.tv_nsec + static_cast<long>(timeout_ms % 1000) * 1000000L;
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeout_ms / 1000) + nanoseconds / 1000000000L;
  deadline.tv_nsec = nanoseconds % 1000000000L;
  return deadline;
}

// Waits on the object's condition until ready() holds or the timeout runs out; the mutex is held
// on entry and on return. The deadline is fixed once, so wake-ups that find nothing ready (a
// condition variable may have them) never extend the wait; pthread waits do not fail with EINTR.
template <class Ready>
WaitStatus WaitUntilReady(WaitObject& object, uint32_t timeout_ms, Ready ready) {
  if (ready()) return WaitStatus{0, true};
  if (timeout_ms == 0) return WaitStatus{0, false};
  if (timeout_ms == kInfiniteWait) {
    while (!ready()) {
      const int error = pthread_cond_wait(&object.cond, &object.mutex);
      if (error != 0) return WaitStatus{static_cast<uint32_t>(error), false};
    }
    return WaitStatus{0, true};
  }
  const timespec deadline = Deadline(timeout_ms);
  while (!ready()) {
    const int error = pthread_cond_timedwait(&object.cond, &object.mutex, &deadline);
    if (error == ETIMEDOUT) return WaitStatus{0, ready()};
    if (error != 0) return WaitStatus{static_cast<uint32_t>(error), false};
  }
  return WaitStatus{0, true};
}

// Runs action with the object's mutex held; returns the locking error or the action's result.
template <class Result, class Action>
Result Locked(WaitObject& object, Result lock_failure(uint32_t), Action action) {
  const int error = pthread_mutex_lock(&object.mutex);
  if (error != 0) return lock_failure(static_cast<uint32_t>(error));
  Result result = action();
  pthread_mutex_unlock(&object.mutex);
  return result;
}

inline WaitStatus WaitFailure(uint32_t error) { return WaitStatus{error, false}; }

}  // namespace Ruvo::port
