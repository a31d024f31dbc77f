/*
 * Reads, sets and removes process environment variables, converting UTF-16 names and values to the
 * system's bytes and back. Names pass one check first: a bad one reads as absent, but makes a
 * change fail with EINVAL.
 */
#include "ruvo/port/environment.h"

#include <stdlib.h>

#include <cerrno>
#include <string>

#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

bool IsUsableName(std::u16string_view name) {
  // The explicit length 2 keeps the NUL in the searched set.
  return !name.empty() && name.find_first_of(std::u16string_view(u"=\0", 2)) == name.npos;
}

}  // namespace

std::optional<std::u16string> EnvVariable(std::u16string_view name) {
  if (!IsUsableName(name)) return std::nullopt;
  const char* value = getenv(EncodeOsString(name).c_str());
  if (value == nullptr) return std::nullopt;
  return DecodeOsString(value);
}

uint32_t SetEnvVariable(std::u16string_view name, std::u16string_view value) {
  // An embedded NUL would end the C string early and store a shortened value.
  if (!IsUsableName(name) || value.find(u'\0') != value.npos) return EINVAL;
  if (setenv(EncodeOsString(name).c_str(), EncodeOsString(value).c_str(), 1) != 0) {
    return static_cast<uint32_t>(errno);
  }
  return 0;
}

uint32_t UnsetEnvVariable(std::u16string_view name) {
  if (!IsUsableName(name)) return EINVAL;
  return unsetenv(EncodeOsString(name).c_str()) == 0 ? 0 : static_cast<uint32_t>(errno);
}

}  // namespace Ruvo::port
