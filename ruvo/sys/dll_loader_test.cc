#include "ruvo/sys/dll_loader.h"

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/path.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"
#include "ruvo/sys/testing/error_text.h"

namespace Ruvo {
namespace {

namespace fs = std::filesystem;

wbuffer Text(std::u16string_view text) { return wbuffer(text); }

std::u16string Str(const wbuffer& text) { return std::u16string(text.sv()); }

// The directory of the test program, where the test library is built.
std::u16string TestDir() { return port::testing::ToLayerPath(port::testing::TestProgramDir()); }

#ifdef _WIN32
// The loader's failures are the system's numbers with its texts for them.
constexpr uint32_t kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND
constexpr uint32_t kProcNotFound = 127;    // ERROR_PROC_NOT_FOUND
std::u16string LoaderError(uint32_t number, const std::u16string&) {
  return test_support::SysFailure(u"", u"  sys error code = ", u"  sys error desc = ", number);
}
#else
// The dynamic loader sets no error number and says what failed in a message of its own.
constexpr uint32_t kModuleNotFound = 0;
constexpr uint32_t kProcNotFound = 0;
std::u16string LoaderError(uint32_t, const std::u16string& message) {
  return u"  sys error code = 0\n  sys error desc = " + message;
}
#endif

TEST(CDllLoader, LoadsASystemLibraryAndFindsItsFunctions) {
  // The C library's mathematics, by file name and by the Windows name form: name, suffix and
  // extension ("m", "6", "dll" and "msvcr", "t", "dll" name the file loaded first).
#ifdef _WIN32
  const std::u16string file = u"msvcrt.dll", name = u"msvcr", suffix = u"t";
#else
  const std::u16string file = u"libm.so.6", name = u"m", suffix = u"6";
#endif
  // A file name with empty suffix and extension is loaded as it is.
  const CDllLoader libm(Text(file), wbuffer(), wbuffer());
  const auto cosine = reinterpret_cast<double (*)(double)>(libm.GetProc("cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_DOUBLE_EQ(cosine(1.0), std::cos(1.0));

  const CDllLoader by_name(Text(name), Text(suffix), Text(u"dll"));
  EXPECT_EQ(by_name.GetProc("cos"), libm.GetProc("cos"));
}

TEST(CDllLoader, LoadsByFullPathAndNamesAMissingProcedure) {
  const std::u16string dir = TestDir();
  const CDllLoader library(Text(dir + port::kPathSeparator + u"ruvo_sys_test_library"), wbuffer(),
                           Text(u"dll"));
  const auto answer = reinterpret_cast<int (*)()>(library.GetProc("ruvo_sys_test_answer"));
  EXPECT_EQ(answer(), 42);

  struct Case {
    const char* name;
    std::u16string shown;     // the name as the text shows it: widened byte by byte
    std::u16string reported;  // the name as the loader reports it
  };
  const Case cases[] = {
      {"ruvo_no_such_proc", u"ruvo_no_such_proc", u"ruvo_no_such_proc"},
      {"ruvo_\xc3\xbc", u"ruvo_\xFFC3\xFFBC", u"ruvo_\u00fc"},
  };
  for (const Case& c : cases) {
    try {
      library.GetProc(c.name);
      ADD_FAILURE() << c.name << " found";
    } catch (const dlllExp& e) {
      EXPECT_EQ(e.Code(), 3);
      EXPECT_EQ(Str(e.Description()),
                u"CDllLoader::GetProc - error get the address of specific proc\n"
                u"  proc name      = " + c.shown + u"\n" +
                    LoaderError(kProcNotFound, dir + u"/libruvo_sys_test_library.so: "
                                                     u"undefined symbol: " + c.reported));
    }
  }
}

TEST(CDllLoader, MissingLibraryShowsThePathItTried) {
  struct Case {
    wbuffer name, suffix, extension;
    std::u16string path, hex;
  };
  const Case cases[] = {
#ifdef _WIN32
      // Name, suffix, "." and extension, as they are.
      {Text(u"ruvo-no-such\\lib"), wbuffer(), Text(u"dll"), u"ruvo-no-such\\lib.dll",
       u"7200750076006F002D006E006F002D0073007500630068005C006C00690062002E0064006C006C00"},
      // Each UTF-16 unit is shown low byte first.
      {Text(u"ruvo-\u00fc\u6570"), Text(u"1"), Text(u"DLL"), u"ruvo-\u00fc\u65701.DLL",
       u"7200750076006F002D00FC00706531002E0044004C004C00"},
#else
      // "/" stays the separator; the last component gets the shared-object form.
      {Text(u"ruvo-no-such/lib"), wbuffer(), Text(u"dll"), u"ruvo-no-such/liblib.so",
       u"7200750076006F002D006E006F002D0073007500630068002F006C00690062006C00690062002E0073006F00"},
      // Each UTF-16 unit is shown low byte first.
      {Text(u"ruvo-\u00fc\u6570"), Text(u"1"), Text(u"DLL"), u"libruvo-\u00fc\u6570.so.1",
       u"6C00690062007200750076006F002D00FC0070652E0073006F002E003100"},
#endif
  };
  for (const Case& c : cases) {
    try {
      CDllLoader loader(c.name, c.suffix, c.extension);
      ADD_FAILURE() << port::EncodeOsString(c.path) << " loaded";
    } catch (const dlllExp& e) {
      EXPECT_EQ(e.Code(), 1);
      EXPECT_EQ(Str(e.Description()),
                u"CDllLoader::CDllLoader - error loading dynamic library\n"
                u"  dll path       = " + c.path + u"\n"
                u"  path hex code  = " + c.hex + u"\n" +
                    LoaderError(kModuleNotFound,
                                c.path + u": cannot open shared object file: No such file or "
                                         u"directory"));
    }
  }
}

}  // namespace
}  // namespace Ruvo
