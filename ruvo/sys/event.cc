/*
 * Wraps the port layer's manual-reset event: the constructor makes the handle, the methods act on
 * it and the destructor closes it. The port layer reports failures as error numbers, which are
 * turned here into an eventExp carrying the code and message of the failed operation.
 */
#include "ruvo/sys/event.h"

#include "ruvo/core/exceptions.h"
#include "ruvo/sys/sys_failure.h"

namespace Ruvo {

CEvent::CEvent(bool signalled) {
  const port::NewEventResult made = port::NewEvent(signalled);
  // Throwing here means that the destructor never runs, so CloseEvent is not called for a null
  // handle.
  if (made.handle == nullptr) {
    IMPL::ThrowSysFailure<eventExp>(1, u"CEvent::CEvent - failed create event\n",
                                    IMPL::kSysCallLabels, made.error);
  }
  handle_ = made.handle;
}

CEvent::~CEvent() noexcept(false) {
  IMPL::ReportCloseFailure<eventExp>(3, u"CEvent::~CEvent - failed close event\n",
                                     port::CloseEvent(handle_));
}

bool CEvent::Wait(uint32_t timeout) {
  const port::WaitStatus status = port::WaitEvent(handle_, timeout);
  // A timeout is not an error: it arrives as error 0 with signalled false.
  if (status.error != 0) {
    IMPL::ThrowSysFailure<eventExp>(4, u"CEvent::Wait - failed locking event\n",
                                    IMPL::kSysWaitLabels, status.error);
  }
  return status.signalled;
}

void CEvent::Raise() {
  const uint32_t error = port::RaiseEvent(handle_);
  if (error != 0) {
    IMPL::ThrowSysFailure<eventExp>(7, u"CEvent::Raise - failed raise event\n",
                                    IMPL::kSysCallLabels, error);
  }
}

void CEvent::Reset() {
  const uint32_t error = port::ClearEvent(handle_);
  if (error != 0) {
    IMPL::ThrowSysFailure<eventExp>(7, u"CEvent::Reset - failed reset event\n",
                                    IMPL::kSysCallLabels, error);
  }
}

}  // namespace Ruvo
