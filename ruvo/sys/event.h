// `CEvent`, a manual-reset event: once raised, every waiter passes until it is reset. The logging
// thread raises one when its queue has drained, and a flush waits for it.
//
// Any thread may wait, raise or reset; a raise releases every thread waiting at that moment, even
// when the event is reset again before they run. No thread may still wait when the object is
// destroyed.
//
// Failures throw eventExp (code: CEvent 1, ~CEvent 3, Wait 4, Raise and Reset 7).
#pragma once

#include <cstdint>

#include "ruvo/port/sync.h"
#include "ruvo/sys/semaphore.h"

namespace Ruvo {

class CEvent {
 public:
  explicit CEvent(bool signalled = false);
  // A close failure is thrown unless an exception is already propagating.
  ~CEvent() noexcept(false);

  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // True when the event was raised, false when the timeout (milliseconds, INFINITE: none) ran out.
  bool Wait(uint32_t timeout = INFINITE);
  void Raise();
  void Reset();

 private:
  port::EventHandle handle_;
};

}  // namespace Ruvo
