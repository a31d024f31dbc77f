// Facts about the machine that decide how the library waits: whether a lock may spin (only with
// more than one processor) and whether a waiting thread can give up its time slice. Gathered once
// per process, on first use, which the library's own static initialisation makes happen before
// the program's entry.
//
// `TSysInfo` is the record of those facts; on Windows it also carries the system's platform and
// version, which choose among the processor queries and the way to yield. On POSIX the facts come
// straight from the operating-system layer (ruvo/port/thread.h).
#pragma once

#include <cstdint>

namespace Ruvo {

struct TSysInfo {
  uint8_t multiprocessor;  // 1 when GetProcessorCount() > 1
  uint8_t can_yield;       // 1 when YieldThread gives up the time slice (else it sleeps 1 ms)
};

// The process's record, built on the first call under the library initialisation lock.
const TSysInfo& GetSysInfo();

// The number of processors this process may run on; at least 1.
uint32_t GetProcessorCount();

// Gives up the rest of the calling thread's time slice.
void YieldThread();

// The multiprocessor flag of the record; what the spinning acquisitions of CRecMutex consult.
bool IsMultiprocessor();

namespace IMPL {
// Test seam: 0 or 1 makes IsMultiprocessor answer that until the next call; -1 gives the record's
// answer back. Tests use it to run the single-processor paths on any machine.
void ForceMultiprocessor(int8_t flag) noexcept;
}  // namespace IMPL

}  // namespace Ruvo
