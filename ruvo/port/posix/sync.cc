/*
 * Semaphores and events for threads, both built on one wait object with a condition variable. Each
 * operation refuses a null handle, then reads or changes the state inside Locked. Waiters sleep in
 * WaitUntilReady until their condition holds or the time is up, and posts and raises change the
 * state before they wake them. Closing frees the object, so no thread may still be using it.
 */
#include "ruvo/port/sync.h"

#include <cerrno>
#include <new>

#include "ruvo/port/posix/wait_object.h"

namespace Ruvo::port {

// Count stays between 0 and maximum: creation checks it, a wait takes a unit just when one is
// there, and a post that would pass the maximum is refused.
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

// Gives either an object with error 0 or null with the reason in error; an object whose setup
// failed is freed here.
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
    // A wait that timed out or failed takes no unit.
    if (status.signalled) --semaphore->count;
    return status;
  });
}

uint32_t PostSemaphore(SemaphoreHandle semaphore, int32_t count) {
  if (semaphore == nullptr || count < 1) return EINVAL;
  return Locked(*semaphore, CallFailure, [&]() -> uint32_t {
    // Written as a subtraction so that it cannot overflow. With maximum 5 and count 3, a post of 3
    // is refused because 3 > 2, and nothing is added.
    if (count > semaphore->maximum - semaphore->count) return EOVERFLOW;
    semaphore->count += count;
    // One unit can serve one waiter; for more, all wake and check the count again.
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
    // Noted before sleeping: if raises goes from 4 to 5, the wait ends even when raised is already
    // false again.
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
