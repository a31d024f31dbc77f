// The POSIX side of run-time libraries: shared-object names and the dynamic loader's messages.
#include "ruvo/port/library.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

TEST(PosixLibraryFileName, MapsWindowsNamesToSharedObjects) {
  struct Case {
    std::u16string name, suffix, extension, file;
  };
  const Case cases[] = {
      // The C library holds iconv.
      {u"iconv", u"", u"dll", u"libc.so.6"},
      {u"iconv", u"2", u"dll", u"libiconv.so.2"},
      {u"icuuc", u"72", u"dll", u"libicuuc.so.72"},
      {u"kernel32", u"", u"DLL", u"libkernel32.so"},
      {u"libiconv", u"", u"Dll", u"libiconv.so"},
      {u"lib", u"", u"dll", u"liblib.so"},
      {u"my/lib", u"", u"dll", u"my/liblib.so"},
      {u"lib/icuuc", u"38", u"dll", u"lib/libicuuc.so.38"},
      {u"dir.v2/libfoo", u"1", u"dll", u"dir.v2/libfoo.so.1"},
      {u"Library", u"", u"dll", u"libLibrary.so"},
      // Other extensions are joined as they are.
      {u"libm.so", u".6", u"", u"libm.so.6"},
      {u"plugin", u"-2", u"so", u"plugin-2.so"},
      {u"a/b", u"", u"dylib", u"a/b.dylib"},
      {u"name", u"", u"dllx", u"name.dllx"},
      {u"/opt/x/libz.so.1", u"", u"", u"/opt/x/libz.so.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LibraryFileName(c.name, c.suffix, c.extension), c.file)
        << EncodeOsString(c.name) << "|" << EncodeOsString(c.suffix) << "|"
        << EncodeOsString(c.extension);
  }
}

TEST(PosixLibrary, LoadsFindsAndCloses) {
  const OpenedLibrary lib = OpenLibrary(u"libm.so.6");
  ASSERT_NE(lib.handle, nullptr) << EncodeOsString(lib.status.message);
  EXPECT_TRUE(lib.status.ok);

  const FoundSymbol cos_symbol = FindLibrarySymbol(lib.handle, "cos");
  ASSERT_NE(cos_symbol.address, nullptr);
  EXPECT_TRUE(cos_symbol.status.ok);
  // The lookup gives an untyped address, so this pointer type must match the C signature of cos;
  // calling through a wrong one is undefined behaviour.
  const auto cosine = reinterpret_cast<double (*)(double)>(cos_symbol.address);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_DOUBLE_EQ(cosine(1.0), std::cos(1.0));

  const FoundSymbol missing = FindLibrarySymbol(lib.handle, "ruvo_no_such_symbol");
  EXPECT_EQ(missing.address, nullptr);
  EXPECT_FALSE(missing.status.ok);
  // The loader names the library by the file it found.
  link_map* map = nullptr;
  // dlinfo needs a handle from dlopen, so lib.handle has to be one. The map belongs to the loader,
  // so its l_name is read before the library is closed.
  ASSERT_EQ(dlinfo(lib.handle, RTLD_DI_LINKMAP, &map), 0);
  EXPECT_EQ(missing.status.message,
            DecodeOsString(std::string(map->l_name) + ": undefined symbol: ruvo_no_such_symbol"));

  const LoaderStatus closed = CloseLibrary(lib.handle);
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.message, u"");
}

class PosixLibraryFailureTest : public ::testing::Test {
 protected:
  testing::TempDir temp_{"ruvo lib \xc3\xbc-"};
  // Members are initialised in declaration order, so temp_ has to stay above dir_, which reads its
  // path.
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(PosixLibraryFailureTest, FailuresCarryTheLoadersMessage) {
  // Nothing creates this file. The slash in its path makes the loader try that one file and skip
  // its search directories.
  const std::string missing = (dir_ / "libmissing.so").native();
  OpenedLibrary lib = OpenLibrary(DecodeOsString(missing));
  EXPECT_EQ(lib.handle, nullptr);
  EXPECT_FALSE(lib.status.ok);
  EXPECT_EQ(lib.status.message, DecodeOsString(missing + ": cannot open shared object file: "
                                                         "No such file or directory"));

  const std::string not_elf = (dir_ / "text.so").native();
  // The temporary stream dies at the end of the statement, which flushes and closes the file
  // before it is loaded. Its 100 bytes exceed the 64 of a 64-bit ELF header; below that size glibc
  // reports a file too short instead.
  std::ofstream(not_elf) << std::string(100, 'x');
  lib = OpenLibrary(DecodeOsString(not_elf));
  EXPECT_EQ(lib.handle, nullptr);
  EXPECT_EQ(lib.status.message, DecodeOsString(not_elf + ": invalid ELF header"));

  // Without a slash the loader goes through its search directories, and the message carries the
  // bare name as requested.
  lib = OpenLibrary(u"libruvo-no-such-library.so");
  EXPECT_EQ(lib.handle, nullptr);
  EXPECT_EQ(lib.status.message,
            u"libruvo-no-such-library.so: cannot open shared object file: No such file or "
            u"directory");
}

}  // namespace
}  // namespace Ruvo::port
