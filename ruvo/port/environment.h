// The process's environment variables: reading, setting and removing one. Used by tests that start
// programs with a changed environment; the library itself reads its two variables with the C
// library's getenv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ruvo/port/error.h"

namespace Ruvo::port {

// The value of the variable name; none when it is not set.
std::optional<std::u16string> EnvVariable(std::u16string_view name);

// Sets the variable name to value, replacing a value it had. kErrorInvalidParameter for an empty
// name or one holding "=", and for a NUL unit in either text. Not safe while another thread reads
// or changes the environment.
[[nodiscard]] uint32_t SetEnvVariable(std::u16string_view name, std::u16string_view value);

// Removes the variable name; nothing when it is not set. Fails as SetEnvVariable does.
[[nodiscard]] uint32_t UnsetEnvVariable(std::u16string_view name);

}  // namespace Ruvo::port
