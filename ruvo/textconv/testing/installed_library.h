// Whether a library that an engine loads at run time is installed where the loader finds it. On
// POSIX systems the C library holds iconv and ICU is required to build, so their engines' tests
// always run there; no iconv or ICU is built for Windows, and there the tests that convert with
// the real library skip unless one is installed.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ruvo/port/library.h"
#include "ruvo/port/text.h"

namespace Ruvo::textconv_testing {

// The library the loader is given for ("name", suffix, "dll").
inline bool LibraryInstalled(std::u16string_view name, std::u16string_view suffix) {
  const port::OpenedLibrary library =
      port::OpenLibrary(port::LibraryFileName(name, suffix, u"dll"));
  if (library.handle == nullptr) return false;
  (void)port::CloseLibrary(library.handle);
  return true;
}

}  // namespace Ruvo::textconv_testing

#ifdef _WIN32
#define TEXTCONV_REQUIRE_LIBRARY(name, suffix)                                              \
  if (!::Ruvo::textconv_testing::LibraryInstalled(name, suffix))                            \
  GTEST_SKIP() << ::Ruvo::port::EncodeOsString(::Ruvo::port::LibraryFileName(name, suffix, \
                                                                             u"dll"))      \
               << " is not installed"
#else
#define TEXTCONV_REQUIRE_LIBRARY(name, suffix) static_cast<void>(0)
#endif
