#include "ruvo/port/error.h"

#include <cerrno>
#include <cstring>

#include "ruvo/port/text.h"

namespace Ruvo::port {

const uint32_t kErrorInvalidParameter = EINVAL;
// What the C library's calls give for a result that does not fit the caller's buffer.
const uint32_t kErrorInsufficientBuffer = ERANGE;
const uint32_t kErrorNotFound = ENOENT;
const uint32_t kErrorAlreadyExists = EEXIST;
const uint32_t kErrorAccessDenied = EACCES;
const uint32_t kErrorIsDirectory = EISDIR;
const uint32_t kErrorNotSupported = EOPNOTSUPP;
const uint32_t kErrorBrokenPipe = EPIPE;
// No share modes here: nothing keeps one program from opening what another holds open.
const uint32_t kErrorInUse = 0xFFFFFFFE;
const uint32_t kErrorNameTooLong = ENAMETOOLONG;
const uint32_t kErrorLinkLoop = ELOOP;
const uint32_t kErrorNotDirectory = ENOTDIR;
// POSIX has no message-mode pipes: a number that no call returns.
const uint32_t kErrorMoreData = 0xFFFFFFFF;
const uint32_t kErrorBadFormat = ENOEXEC;
const uint32_t kErrorTooManyPosts = EOVERFLOW;
const uint32_t kErrorNoMoreSlots = EAGAIN;
const uint32_t kErrorDeadlock = EDEADLK;

uint32_t LastErrorNumber() { return static_cast<uint32_t>(errno); }

void SetLastErrorNumber(uint32_t number) { errno = static_cast<int>(number); }

// The C library's numbers are the system's.
uint32_t ErrorNumberOfCLibrary(int c_error) { return static_cast<uint32_t>(c_error); }

std::u16string ErrorText(uint32_t number) {
  const int saved = errno;
  std::u16string text;
  const int n = static_cast<int>(number);
  // strerrordesc_np answers only for numbers the C library knows; for the others strerror_r
  // would invent an "Unknown error" text, which is not a description.
  if (number <= 0x7FFFFFFF && strerrordesc_np(n) != nullptr) {
    char scratch[1024];
    text = DecodeOsString(strerror_r(n, scratch, sizeof scratch));
  }
  errno = saved;
  return text;
}

}  // namespace Ruvo::port
