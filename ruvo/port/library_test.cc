/*
 * Checks the library calls through a path used unchanged and through their failures: a file that
 * does not exist, and empty, NUL-holding or null arguments, which must give the invalid-parameter
 * error.
 */
#include "ruvo/port/library.h"

#include <string>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

TEST(LibraryFileName, FullPathWithoutSuffixOrExtensionIsUsedAsItIs) {
  const testing::TempDir dir("ruvo-lib-");
  const std::u16string path = testing::ToLayerPath(dir / "plugin.bin");
  EXPECT_EQ(LibraryFileName(path, u"", u""), path);
}

TEST(Library, MissingLibraryFailsWithTheLoadersMessage) {
  // The space and the two-byte UTF-8 character make the path pass through text conversion before
  // the loader sees it.
  const testing::TempDir dir("ruvo lib \xc3\xbc-");
  const std::u16string missing =
      LibraryFileName(testing::ToLayerPath(dir / "missing"), u"", u"dll");
  const OpenedLibrary lib = OpenLibrary(missing);
  EXPECT_EQ(lib.handle, nullptr);
  // The error number is not compared, since it may be 0 when the loader sets none.
  EXPECT_FALSE(lib.status.ok);
  EXPECT_FALSE(lib.status.message.empty());
}

TEST(Library, InvalidArgumentsFailWithoutCallingTheLoader) {
  const std::u16string invalid = ErrorText(kErrorInvalidParameter);
  EXPECT_FALSE(invalid.empty());
  // The length 8 counts "lib", the NUL and ".dll" (3 + 1 + 4); without it the string would end at
  // "lib" and hold no NUL.
  for (const std::u16string& name : {std::u16string(), std::u16string(u"lib\0.dll", 8)}) {
    const OpenedLibrary lib = OpenLibrary(name);
    EXPECT_EQ(lib.handle, nullptr);
    EXPECT_FALSE(lib.status.ok);
    EXPECT_EQ(lib.status.error, kErrorInvalidParameter);
    EXPECT_EQ(lib.status.message, invalid);
  }
  // A null handle must not be taken for "every loaded library".
  const FoundSymbol symbol = FindLibrarySymbol(nullptr, "cos");
  EXPECT_EQ(symbol.address, nullptr);
  EXPECT_EQ(symbol.status.error, kErrorInvalidParameter);
  const LoaderStatus closed = CloseLibrary(nullptr);
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.error, kErrorInvalidParameter);
  EXPECT_EQ(closed.message, invalid);
}

}  // namespace
}  // namespace Ruvo::port
