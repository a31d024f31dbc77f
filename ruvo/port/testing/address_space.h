// Allocations that must fail for want of memory, for the tests of what a program does then.
#pragma once

#include <cstddef>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace Ruvo::port::testing {

// A size that no allocation of the calling process can get any more. On POSIX the process's
// address space is capped first, at room for what it maps already and for writing a report; on
// Windows the size is beyond the address space any 64-bit Windows gives a process (8 TiB before
// Windows 8.1, 128 TiB since), so nothing needs capping.
inline size_t SizeBeyondAddressSpace() {
#if defined(_WIN32)
  return size_t{1} << 47;
#else
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = 2048ull << 20;
  setrlimit(RLIMIT_AS, &limit);
  return size_t{8} << 30;
#endif
}

}  // namespace Ruvo::port::testing
