#include "ruvo/sys/dll_loader.h"

#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/testing/child_program.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo {
namespace {

namespace fs = std::filesystem;

wbuffer Text(std::u16string_view text) { return wbuffer(text); }

std::u16string Str(const wbuffer& text) { return std::u16string(text.sv()); }

// The directory of the test program, where the test library is built.
std::u16string TestDir() { return port::testing::ToLayerPath(port::testing::TestProgramDir()); }

TEST(CDllLoader, LoadsASystemLibraryAndFindsItsFunctions) {
  // A file name with empty suffix and extension is loaded as it is.
  const CDllLoader libm(Text(u"libm.so.6"), wbuffer(), wbuffer());
  const auto cosine = reinterpret_cast<double (*)(double)>(libm.GetProc("cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_DOUBLE_EQ(cosine(1.0), std::cos(1.0));

  // The Windows name form: "m" with suffix "6" and extension "dll" is the same library.
  const CDllLoader by_name(Text(u"m"), Text(u"6"), Text(u"dll"));
  EXPECT_EQ(by_name.GetProc("cos"), libm.GetProc("cos"));
}

TEST(CDllLoader, LoadsByFullPathAndNamesAMissingProcedure) {
  const std::u16string dir = TestDir();
  const CDllLoader library(Text(dir + u"/ruvo_sys_test_library"), wbuffer(), Text(u"dll"));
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
                u"  proc name      = " + c.shown + u"\n"
                u"  sys error code = 0\n"
                u"  sys error desc = " + dir + u"/libruvo_sys_test_library.so: undefined symbol: " +
                    c.reported);
    }
  }
}

TEST(CDllLoader, MissingLibraryShowsThePathItTried) {
  struct Case {
    wbuffer name, suffix, extension;
    std::u16string path, hex;
  };
  const Case cases[] = {
      // "/" stays the separator; the last component gets the shared-object form.
      {Text(u"ruvo-no-such/lib"), wbuffer(), Text(u"dll"), u"ruvo-no-such/liblib.so",
       u"7200750076006F002D006E006F002D0073007500630068002F006C00690062006C00690062002E0073006F00"},
      // Each UTF-16 unit is shown low byte first.
      {Text(u"ruvo-\u00fc\u6570"), Text(u"1"), Text(u"DLL"), u"libruvo-\u00fc\u6570.so.1",
       u"6C00690062007200750076006F002D00FC0070652E0073006F002E003100"},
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
                u"  path hex code  = " + c.hex + u"\n"
                u"  sys error code = 0\n"
                u"  sys error desc = " + c.path +
                    u": cannot open shared object file: No such file or directory");
    }
  }
}

}  // namespace
}  // namespace Ruvo
