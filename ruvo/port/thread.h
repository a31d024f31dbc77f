// What the library asks about the calling thread and the processors it runs on: the thread's id,
// whether the process has more threads than this one, giving up a time slice, the number of
// processors the process may use, and thread-local slots.
// Used by the recursive lock (owner ids, spinning only with more than one processor), the system
// information record and the library's thread-local slot class.
//
// A thread's id is never 0 and unique among the live threads of the system, also in a child made
// by fork where the platform has it. A thread-local slot is made without a destructor: a value
// still stored when a thread ends is left to its owner.
#pragma once

#include <cstdint>

namespace Ruvo::port {

// The calling thread's id as the backend last found it; 0 until it is asked for the first time.
extern constinit thread_local uint32_t current_thread_id;
// Finds the calling thread's id and keeps it in current_thread_id.
uint32_t FindCurrentThreadId() noexcept;

// Inline: the recursive lock asks on every acquisition.
inline uint32_t CurrentThreadId() noexcept {
  const uint32_t id = current_thread_id;
  return id != 0 ? id : FindCurrentThreadId();
}

// True while no other thread exists, so no other thread can see a change this one makes, and
// shared counters need no bus lock. Only this thread can end that state (by making a thread), so
// the answer holds until it does. Optional: a backend that cannot tell always answers false. The
// recursive lock asks on every acquisition, so the answer must be cheap.
bool IsSingleThreadedProcess() noexcept;

// Whether YieldTimeSlice can give the rest of a time slice to another thread; where it cannot,
// YieldTimeSlice sleeps for one millisecond instead.
bool CanYieldTimeSlice() noexcept;
void YieldTimeSlice() noexcept;

// The number of processors this process may run on; at least 1.
uint32_t ProcessorCount() noexcept;

struct NewTlsSlotResult {
  uint32_t index = 0;  // valid only when error is 0
  uint32_t error = 0;  // kErrorNoMoreSlots when the system's slots are used up
};

struct TlsValue {
  void* value = nullptr;  // null also for a thread that never stored a value
  uint32_t error = 0;     // a lookup can fail on some platforms
};

NewTlsSlotResult NewTlsSlot();
TlsValue GetTlsSlotValue(uint32_t index);
uint32_t SetTlsSlotValue(uint32_t index, void* value);
uint32_t FreeTlsSlot(uint32_t index);

}  // namespace Ruvo::port
