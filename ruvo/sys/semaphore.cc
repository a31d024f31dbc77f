/*
 * Keeps a port semaphore in one atomic handle, so that replacing or closing it is a single
 * exchange and whoever swaps a handle out closes it. Error numbers from the port calls become
 * semExp, with a code for each operation.
 */
#include "ruvo/sys/semaphore.h"

#include "ruvo/core/exceptions.h"
#include "ruvo/sys/sys_failure.h"

namespace Ruvo {

port::SemaphoreHandle CSem::__Create(int32_t initial, int32_t maximum) {
  const port::NewSemaphoreResult made = port::NewSemaphore(initial, maximum);
  if (made.handle == nullptr) {
    IMPL::ThrowSysFailure<semExp>(1, u"CSem::__Init - failed create semaphore\n",
                                  IMPL::kSysCallLabels, made.error);
  }
  return made.handle;
}

void CSem::__Close(port::SemaphoreHandle handle) {
  // Null arrives here from the first __Init and from destroying an object that never had a
  // semaphore.
  if (handle == nullptr) return;
  IMPL::ReportCloseFailure<semExp>(3, u"CSem::~CSem - failed close semaphore\n",
                                   port::CloseSemaphore(handle));
}

CSem::~CSem() noexcept(false) { __Close(handle_.exchange(nullptr, std::memory_order_acq_rel)); }

void CSem::__Init(int32_t initial, int32_t maximum) {
  // __Create runs before the exchange, so when it throws the old semaphore stays in place.
  __Close(handle_.exchange(__Create(initial, maximum), std::memory_order_acq_rel));
}

void CSem::__InitOnce(int32_t initial, int32_t maximum) {
  if (IsCreated()) return;
  const port::SemaphoreHandle made = __Create(initial, maximum);
  port::SemaphoreHandle expected = nullptr;
  // The loser closes a handle no other thread has seen, and everyone waits on the winner's.
  if (!handle_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    __Close(made);
  }
}

bool CSem::P(uint32_t timeout) {
  const port::WaitStatus status = port::WaitSemaphore(Handle(), timeout);
  if (status.error != 0) {
    IMPL::ThrowSysFailure<semExp>(4, u"CSem::P - failed P a semaphore\n", IMPL::kSysWaitLabels,
                                  status.error);
  }
  // Running out of time is not an error: it returns false.
  return status.signalled;
}

void CSem::V(int32_t count) {
  const uint32_t error = port::PostSemaphore(Handle(), count);
  if (error != 0) {
    IMPL::ThrowSysFailure<semExp>(5, u"CSem::V - failed V a semaphore\n", IMPL::kSysWaitLabels,
                                  error);
  }
}

}  // namespace Ruvo
