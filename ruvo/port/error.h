// The calling thread's last system error number and the system's text for an error number.
// Used by the exception family to describe failed system calls.
#pragma once

#include <cstdint>
#include <string>

namespace Ruvo::port {

// The last error number of the calling thread (errno on POSIX).
uint32_t LastErrorNumber();
void SetLastErrorNumber(uint32_t number);

// The system's text for an error number, as UTF-16, exactly as the system gives it (the library
// trims line ends itself). Empty when the system has no text for the number. The calling thread's
// last error number is left as it was.
std::u16string ErrorText(uint32_t number);

// Error numbers the library tests results against. Defined by the backend (on POSIX the errno
// values of the same meaning, so that their text describes them).
extern const uint32_t kErrorInvalidParameter;    // bad argument (ERROR_INVALID_PARAMETER)
extern const uint32_t kErrorInsufficientBuffer;  // result too long (ERROR_INSUFFICIENT_BUFFER)

}  // namespace Ruvo::port
