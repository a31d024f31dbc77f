#include "ruvo/port/error.h"

#include <cerrno>
#include <cstring>

#include "ruvo/port/text.h"

namespace Ruvo::port {

const uint32_t kErrorInvalidParameter = EINVAL;
// What the C library's calls give for a result that does not fit the caller's buffer.
const uint32_t kErrorInsufficientBuffer = ERANGE;

uint32_t LastErrorNumber() { return static_cast<uint32_t>(errno); }

void SetLastErrorNumber(uint32_t number) { errno = static_cast<int>(number); }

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
