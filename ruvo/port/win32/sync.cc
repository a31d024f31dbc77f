// Semaphores and manual-reset events on Win32: the system's own objects, waited for with
// WaitForSingleObjectEx, whose timeouts the system measures on a monotonic clock.
#include "ruvo/port/sync.h"

#include <windows.h>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

// Serves both WaitSemaphore and WaitEvent. A timeout is no failure: it comes back as error 0 with
// signalled false, so a caller has to look at both fields.
WaitStatus Wait(HANDLE object, uint32_t timeout_ms) {
  if (object == nullptr) return WaitStatus{kErrorInvalidParameter, false};
  const win32::WaitOutcome outcome = win32::WaitForObject(object, timeout_ms);
  return WaitStatus{outcome.error, outcome.signalled};
}

uint32_t Close(HANDLE object) {
  if (object == nullptr) return kErrorInvalidParameter;
  return ::CloseHandle(object) ? 0 : ::GetLastError();
}

// A public handle is the system's HANDLE under another pointer type, with no record of its own
// behind it; null stays null, so the checks in Wait and Close still catch it.
HANDLE Native(SemaphoreHandle semaphore) { return reinterpret_cast<HANDLE>(semaphore); }
HANDLE Native(EventHandle event) { return reinterpret_cast<HANDLE>(event); }

}  // namespace

NewSemaphoreResult NewSemaphore(int32_t initial, int32_t maximum) {
  // An initial count of 0 is allowed and makes the first wait block until a post: (0, 1) passes,
  // (2, 1) and (0, 0) are refused.
  if (initial < 0 || maximum <= 0 || initial > maximum) return {nullptr, kErrorInvalidParameter};
  const HANDLE semaphore = ::CreateSemaphoreW(nullptr, initial, maximum, nullptr);
  if (semaphore == nullptr) return {nullptr, ::GetLastError()};
  return {reinterpret_cast<SemaphoreHandle>(semaphore), 0};
}

WaitStatus WaitSemaphore(SemaphoreHandle semaphore, uint32_t timeout_ms) {
  return Wait(Native(semaphore), timeout_ms);
}

// The count is added whole or not at all: at 2 of a maximum of 3, posting 2 fails and leaves 2.
uint32_t PostSemaphore(SemaphoreHandle semaphore, int32_t count) {
  if (semaphore == nullptr || count < 1) return kErrorInvalidParameter;
  return ::ReleaseSemaphore(Native(semaphore), count, nullptr) ? 0 : ::GetLastError();
}

uint32_t CloseSemaphore(SemaphoreHandle semaphore) { return Close(Native(semaphore)); }

NewEventResult NewEvent(bool raised) {
  // The first TRUE selects manual reset: a successful wait leaves the event raised, until
  // ClearEvent.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, raised ? TRUE : FALSE, nullptr);
  if (event == nullptr) return {nullptr, ::GetLastError()};
  return {reinterpret_cast<EventHandle>(event), 0};
}

WaitStatus WaitEvent(EventHandle event, uint32_t timeout_ms) {
  return Wait(Native(event), timeout_ms);
}

uint32_t RaiseEvent(EventHandle event) {
  if (event == nullptr) return kErrorInvalidParameter;
  return ::SetEvent(Native(event)) ? 0 : ::GetLastError();
}

uint32_t ClearEvent(EventHandle event) {
  if (event == nullptr) return kErrorInvalidParameter;
  return ::ResetEvent(Native(event)) ? 0 : ::GetLastError();
}

uint32_t CloseEvent(EventHandle event) { return Close(Native(event)); }

}  // namespace Ruvo::port
