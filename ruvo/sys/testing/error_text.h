// The description of a failed system call as the library's exceptions write it, for tests that
// compare one: the system's own number and text differ by platform, the layout does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"

namespace Ruvo::test_support {

// head, then number_label and the number, a line feed, desc_label and the system's text for it.
inline std::u16string SysFailure(std::u16string_view head, const char16_t* number_label,
                                 const char16_t* desc_label, uint32_t number) {
  wbuffer text(head);
  AppendSysErrorLines(text, number_label, desc_label, number);
  return std::u16string(text.sv());
}

}  // namespace Ruvo::test_support
