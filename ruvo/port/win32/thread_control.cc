// Threads on Win32: _beginthreadex with CREATE_SUSPENDED (the C runtime's start, so that its
// per-thread data is set up) and STACK_SIZE_PARAM_IS_A_RESERVATION (without it the size would be
// what the stack commits at once, inside a reservation of the program's default or more),
// ResumeThread, SetThreadPriority, and the thread handle's wait. The
// priorities are the system's own values. A thread made here reserves room on its stack for
// reporting its own stack overflow (InstallThreadSignalStack).
#include "ruvo/port/thread_control.h"

#include <process.h>
#include <windows.h>

#include "ruvo/port/fatal_signal.h"
#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

// What the new thread runs; the thread owns it once it runs.
struct Start {
  ThreadBody body;
  void* argument;
  bool cancelled = false;  // set only while the thread is suspended
};

unsigned __stdcall Run(void* start_record) {
  Start* start = static_cast<Start*>(start_record);
  uint32_t result = 0;
  if (!start->cancelled) {
    (void)InstallThreadSignalStack();
    result = start->body(start->argument);
    RemoveThreadSignalStack();
  }
  delete start;
  return result;
}

}  // namespace

struct ThreadObject {
  HANDLE handle = nullptr;
  DWORD id = 0;
  Start* start = nullptr;  // null once the thread was resumed
};

NewThreadResult StartSuspendedThread(ThreadBody body, void* argument, uint32_t stack_size) {
  auto* start = new Start{body, argument};
  unsigned id = 0;
  const uintptr_t handle =
      ::_beginthreadex(nullptr, stack_size, Run, start,
                       CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == 0) {
    const DWORD error = ::GetLastError();
    delete start;
    return {nullptr, error != 0 ? error : static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY), 0};
  }
  return {new ThreadObject{reinterpret_cast<HANDLE>(handle), id, start}, 0, id};
}

uint32_t ResumeThread(ThreadHandle thread) {
  if (thread == nullptr) return kErrorInvalidParameter;
  if (thread->start == nullptr) return 0;
  thread->start = nullptr;
  return ::ResumeThread(thread->handle) != static_cast<DWORD>(-1) ? 0 : ::GetLastError();
}

void CancelThreadStart(ThreadHandle thread) {
  if (thread == nullptr || thread->start == nullptr) return;
  thread->start->cancelled = true;
  (void)ResumeThread(thread);
}

uint32_t SetThreadPriority(ThreadHandle thread, int32_t priority) {
  if (thread == nullptr) return kErrorInvalidParameter;
  if (::SetThreadPriority(thread->handle, priority)) return 0;
  const DWORD error = ::GetLastError();
  // A raise the system refuses leaves the priority as it was.
  return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD ? 0 : error;
}

WaitStatus WaitThread(ThreadHandle thread, uint32_t timeout_ms) {
  if (thread == nullptr) return WaitStatus{kErrorInvalidParameter, false};
  const win32::WaitOutcome outcome = win32::WaitForObject(thread->handle, timeout_ms);
  return WaitStatus{outcome.error, outcome.signalled};
}

uint32_t JoinThread(ThreadHandle thread) {
  if (thread == nullptr) return kErrorInvalidParameter;
  if (thread->id == ::GetCurrentThreadId()) return kErrorDeadlock;
  return WaitThread(thread, INFINITE).error;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  ::CloseHandle(thread->handle);
  delete thread;
}

}  // namespace Ruvo::port
