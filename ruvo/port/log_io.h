// What the logging facility asks of the system: the wall-clock time stamp of an entry and the
// handle of the process's standard error, where a console program's log lines go.
#pragma once

#include <cstdint>

#include "ruvo/port/file.h"

namespace Ruvo::port {

// Microseconds since 1970-01-01 00:00:00 UTC by the system's wall clock.
int64_t RealtimeMicroseconds() noexcept;

// The process's standard error, for writing with FileWrite; never to be closed by the caller.
FileHandle StandardErrorHandle() noexcept;

}  // namespace Ruvo::port
