#include "ruvo/port/sync.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace Ruvo::port {

// A mutex and a condition variable on the monotonic clock, with the state the waiters test.
// Wakers signal while they hold the mutex, so a woken waiter that frees the object at once never
// races with a signal still in progress.
struct WaitObject {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

struct SemaphoreObject : WaitObject {
  int32_t count;
  int32_t maximum;
};

struct EventObject : WaitObject {
  bool raised;
  // Counts raises, so that a waiter learns of a raise that a clear has already undone.
  uint64_t raises;
};

namespace {

uint32_t InitWaitObject(WaitObject& object) {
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

template <class Object>
Object* NewWaitObject(uint32_t& error) {
  Object* object = new (std::nothrow) Object();
  if (object == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  error = InitWaitObject(*object);
  if (error == 0) return object;
  delete object;
  return nullptr;
}

uint32_t CloseWaitObject(WaitObject* object) {
  if (object == nullptr) return EINVAL;
  int error = pthread_cond_destroy(&object->cond);
  const int mutex_error = pthread_mutex_destroy(&object->mutex);
  if (error == 0) error = mutex_error;
  return static_cast<uint32_t>(error);
}

timespec Deadline(uint32_t timeout_ms) {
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

WaitStatus WaitFailure(uint32_t error) { return WaitStatus{error, false}; }
uint32_t CallFailure(uint32_t error) { return error; }

}  // namespace

NewSemaphoreResult NewSemaphore(int32_t initial, int32_t maximum) {
  NewSemaphoreResult result;
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    result.error = EINVAL;
    return result;
  }
  result.handle = NewWaitObject<SemaphoreObject>(result.error);
  if (result.handle != nullptr) {
    result.handle->count = initial;
    result.handle->maximum = maximum;
  }
  return result;
}

WaitStatus WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeout_ms) {
  if (semaphore == nullptr) return WaitFailure(EINVAL);
  return Locked(*semaphore, WaitFailure, [&] {
    const WaitStatus status =
        WaitUntilReady(*semaphore, timeout_ms, [&] { return semaphore->count > 0; });
    if (status.signalled) --semaphore->count;
    return status;
  });
}

uint32_t PostSemaphore(SemaphoreHandle semaphore, int32_t count) {
  if (semaphore == nullptr || count < 1) return EINVAL;
  return Locked(*semaphore, CallFailure, [&]() -> uint32_t {
    if (count > semaphore->maximum - semaphore->count) return EOVERFLOW;
    semaphore->count += count;
    return static_cast<uint32_t>(count == 1 ? pthread_cond_signal(&semaphore->cond)
                                            : pthread_cond_broadcast(&semaphore->cond));
  });
}

uint32_t CloseSemaphore(SemaphoreHandle semaphore) {
  const uint32_t error = CloseWaitObject(semaphore);
  delete semaphore;
  return error;
}

NewEventResult NewEvent(bool raised) {
  NewEventResult result;
  result.handle = NewWaitObject<EventObject>(result.error);
  if (result.handle != nullptr) {
    result.handle->raised = raised;
    result.handle->raises = 0;
  }
  return result;
}

WaitStatus WaitEvent(EventHandle event, uint32_t timeout_ms) {
  if (event == nullptr) return WaitFailure(EINVAL);
  return Locked(*event, WaitFailure, [&] {
    const uint64_t raises = event->raises;
    return WaitUntilReady(*event, timeout_ms,
                          [&] { return event->raised || event->raises != raises; });
  });
}

uint32_t RaiseEvent(EventHandle event) {
  if (event == nullptr) return EINVAL;
  return Locked(*event, CallFailure, [&] {
    event->raised = true;
    ++event->raises;
    return static_cast<uint32_t>(pthread_cond_broadcast(&event->cond));
  });
}

uint32_t ClearEvent(EventHandle event) {
  if (event == nullptr) return EINVAL;
  return Locked(*event, CallFailure, [&] {
    event->raised = false;
    return uint32_t{0};
  });
}

uint32_t CloseEvent(EventHandle event) {
  const uint32_t error = CloseWaitObject(event);
  delete event;
  return error;
}

}  // namespace Ruvo::port
