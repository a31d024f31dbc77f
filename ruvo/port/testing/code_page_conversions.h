// The code-page calls as a test uses them: the size query, then the conversion into exactly the
// room it asked for. For the contract tests of code pages and the backends' own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ruvo/port/codepage.h"

namespace Ruvo::port::testing {

inline int Size(std::string_view s) { return static_cast<int>(s.size()); }
inline int Size(std::u16string_view s) { return static_cast<int>(s.size()); }

inline std::u16string ToWide(uint32_t code_page, std::string_view bytes) {
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), Size(bytes), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(code_page, 0, bytes.data(), Size(bytes), out.data(), n), n);
  }
  return out;
}

inline std::string ToBytes(uint32_t code_page, std::u16string_view text) {
  const int n =
      WideCharToMultiByte(code_page, 0, text.data(), Size(text), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(
        WideCharToMultiByte(code_page, 0, text.data(), Size(text), out.data(), n, nullptr, nullptr),
        n);
  }
  return out;
}

}  // namespace Ruvo::port::testing
