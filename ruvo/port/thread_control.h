// Starting and controlling threads, for the library's thread class (ruvo/sys/thread.h): a thread
// starts suspended and runs its body only once resumed; its priority can change; another thread
// can wait for its body to end, with a timeout, or join it until it is gone.
//
// Priorities are the Windows values: idle -15, lowest -2, below normal -1, normal 0, above normal
// 1, highest 2, time critical 15. A raise the system refuses leaves the priority as it was and is
// not an error. A thread cannot be killed: the caller asks the body to stop by its own means and
// joins it. Closing the handle of a thread that is not joined detaches it. A thread made here
// has an alternate signal stack for the fatal-error handling (fatal_signal.h) where the backend
// needs one.
#pragma once

#include <cstdint>

#include "ruvo/port/sync.h"

namespace Ruvo::port {

using ThreadHandle = struct ThreadObject*;
using ThreadBody = uint32_t (*)(void* argument);

struct NewThreadResult {
  ThreadHandle handle = nullptr;  // null: failed with error
  uint32_t error = 0;
  uint32_t thread_id = 0;  // the id CurrentThreadId gives on that thread
};

// Starts a thread that waits to be resumed and then runs body(argument). stack_size: the room
// reserved for its stack, raised to the system's minimum; 0: the system's default.
NewThreadResult StartSuspendedThread(ThreadBody body, void* argument, uint32_t stack_size);
// Lets the thread run its body; nothing after the first call.
uint32_t ResumeThread(ThreadHandle thread);
// Lets a thread that was never resumed end without running its body.
void CancelThreadStart(ThreadHandle thread);
uint32_t SetThreadPriority(ThreadHandle thread, int32_t priority);
// Signalled once the body has returned (or the start was cancelled).
WaitStatus WaitThread(ThreadHandle thread, uint32_t timeout_ms);
// Waits until the thread is gone; kErrorDeadlock when called on the thread itself.
uint32_t JoinThread(ThreadHandle thread);
// Frees the handle; the thread itself goes on if it still runs.
void CloseThread(ThreadHandle thread);

}  // namespace Ruvo::port
