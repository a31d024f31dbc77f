/*
 * Reads the wall clock as whole microseconds since the Unix epoch and gives standard error's
 * descriptor.
 */
#include "ruvo/port/log_io.h"

#include <time.h>
#include <unistd.h>

namespace Ruvo::port {

int64_t RealtimeMicroseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

FileHandle StandardErrorHandle() noexcept { return STDERR_FILENO; }

}  // namespace Ruvo::port
