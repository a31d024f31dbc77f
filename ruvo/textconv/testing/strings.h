// Small conversions for the text-conversion tests: buffers to standard strings, which gtest
// prints and compares, and joining two texts.
#pragma once

#include <string>
#include <string_view>

#include "ruvo/core/buffer.h"

namespace Ruvo::textconv_testing {

inline std::u16string U(const wbuffer& b) { return std::u16string(b.sv()); }
inline std::string N(const buffer& b) { return std::string(b.sv()); }

inline std::u16string Joined(std::u16string_view a, std::u16string_view b) {
  std::u16string joined(a);
  return joined.append(b);
}
inline std::string Joined(std::string_view a, std::string_view b) {
  std::string joined(a);
  return joined.append(b);
}

}  // namespace Ruvo::textconv_testing
