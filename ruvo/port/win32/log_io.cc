// Log time stamps and the standard error handle on Win32.
#include "ruvo/port/log_io.h"

#include <windows.h>

namespace Ruvo::port {

int64_t RealtimeMicroseconds() noexcept {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;  // 100 ns units
  return (ticks - kTicksFrom1601To1970) / 10;
}

FileHandle StandardErrorHandle() noexcept {
  return reinterpret_cast<FileHandle>(::GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace Ruvo::port
