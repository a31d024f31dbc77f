// Whether a C run-time file descriptor is still open, for the tests of code that must close the
// streams it was handed.
#pragma once

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#endif

namespace Ruvo::port::testing {

inline bool IsOpenDescriptor(int fd) {
#if defined(_WIN32)
  return _get_osfhandle(fd) != -1;
#else
  return fcntl(fd, F_GETFD) != -1;
#endif
}

}  // namespace Ruvo::port::testing
