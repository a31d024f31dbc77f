// Whether the tests run under Wine, which departs from Windows in a few known places. A test that
// meets one of them skips under Wine, by name, with the difference in its message.
#pragma once

#include <cstdint>

#include "ruvo/port/library.h"

namespace Ruvo::port::testing {

// Wine's ntdll exports its version; Windows' and other systems' have none.
inline bool UnderWine() {
  static const bool wine = [] {
    const OpenedLibrary ntdll = OpenLibrary(u"ntdll.dll");
    if (ntdll.handle == nullptr) return false;
    const bool found = FindLibrarySymbol(ntdll.handle, "wine_get_version").address != nullptr;
    (void)CloseLibrary(ntdll.handle);
    return found;
  }();
  return wine;
}

// Code pages Windows has and Wine 8 lacks: GB18030 (54936), GB2312 (20936) and the OEM Latin-1
// with the euro sign (858).
inline bool WineLacksCodePage(uint32_t code_page) {
  return UnderWine() && (code_page == 54936 || code_page == 20936 || code_page == 858);
}

}  // namespace Ruvo::port::testing
