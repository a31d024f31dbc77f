// Environment variables set for one test and put back afterwards, over the layer's environment
// calls, for the tests of programs that read their environment once.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvo/port/environment.h"
#include "ruvo/port/text.h"

namespace Ruvo::port::testing {

class ScopedEnvironment {
 public:
  // Each (name, value); a value of none removes the variable.
  using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit ScopedEnvironment(const Changes& changes) {
    for (const auto& [name, value] : changes) {
      const std::u16string wide_name = DecodeOsString(name);
      saved_.emplace_back(wide_name, EnvVariable(wide_name));
      Apply(wide_name, value ? std::optional(DecodeOsString(*value)) : std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Apply(const std::u16string& name, const std::optional<std::u16string>& value) {
    if (value) {
      (void)SetEnvVariable(name, *value);
    } else {
      (void)UnsetEnvVariable(name);
    }
  }

  std::vector<std::pair<std::u16string, std::optional<std::u16string>>> saved_;
};

}  // namespace Ruvo::port::testing
