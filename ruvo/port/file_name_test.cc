#include "ruvo/port/file_name.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/file.h"
#include "ruvo/port/path.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

// Whether two paths reach one existing file.
bool SameExistingFile(const std::u16string& a, const std::u16string& b) {
  FileInfo first, second;
  return FileInfoAt(a, first) == 0 && FileInfoAt(b, second) == 0 && SameFile(first, second);
}

// The names the file system takes for one, and those it takes for another, are the ones the
// layer says: whatever the platform, the two agree.
TEST(FileNames, CompareAsTheFileSystemFindsFiles) {
  testing::TempDir dir("ruvo-names-");
  const std::u16string folder = testing::ToLayerPath(dir.path()) + kPathSeparator;
  testing::WriteBytes(dir / "Data.Xls", "x");
  for (const std::u16string name : {u"Data.Xls", u"DATA.XLS", u"data.xls", u"Data.Xl", u"Dáta.Xls",
                                    u"Data.Xls.xls"}) {
    EXPECT_EQ(CompareFileNames(folder + u"Data.Xls", folder + name) == 0,
              SameExistingFile(folder + u"Data.Xls", folder + name))
        << EncodeOsString(name);
  }
}

TEST(FileNames, OrderIsSymmetricAndEqualTextIsOneName) {
  const std::u16string names[] = {u"a.csv", u"B.csv", u"b.csv", u"\u00e9.csv", u"\u6570.csv"};
  for (const std::u16string& a : names) {
    EXPECT_EQ(CompareFileNames(a, a), 0);
    for (const std::u16string& b : names) {
      const int ab = CompareFileNames(a, b), ba = CompareFileNames(b, a);
      EXPECT_EQ(ab < 0, ba > 0) << EncodeOsString(a) << " " << EncodeOsString(b);
      EXPECT_EQ(ab == 0, ba == 0);
    }
  }
  EXPECT_LT(CompareFileNames(u"a.csv", u"b.csv"), 0);
  EXPECT_LT(CompareFileNames(u"data", u"data.csv"), 0);
}

// A name the system takes for another reaches that one's file, and a path that PathAsTaken keeps
// whole is one the system takes as it is.
TEST(FileNames, PathAsTakenNamesTheFileTheSystemOpens) {
  testing::TempDir dir("ruvo-names-");
  const std::u16string folder = testing::ToLayerPath(dir.path()) + kPathSeparator;
  testing::WriteBytes(dir / "data.csv", "x");
  for (const std::u16string name : {u"data.csv", u"data.csv.", u"data.csv . .", u"data.csv..."}) {
    const std::u16string path = folder + name;
    const std::u16string_view taken = PathAsTaken(path);
    EXPECT_EQ(path.substr(0, taken.size()), taken);
    if (taken.size() < path.size()) {
      EXPECT_EQ(taken, folder + u"data.csv");
      EXPECT_TRUE(SameExistingFile(path, std::u16string(taken))) << EncodeOsString(name);
    } else {
      FileInfo info;
      EXPECT_EQ(FileInfoAt(path, info) == 0, name == u"data.csv") << EncodeOsString(name);
    }
  }
}

TEST(FileNames, PathAsTakenLeavesFoldersAndLiteralPathsAlone) {
  struct Case {
    std::u16string path;
    std::u16string windows;  // what Windows takes; elsewhere the path as it is
  };
  const Case cases[] = {
      {u"dir/a.b. ", u"dir/a.b"},
      {u"dir\\name .", u"dir\\name"},
      {u"C:x.csv.", u"C:x.csv"},
      {u"dir. /data", u"dir. /data"},  // only the last name
      {u"dir/.", u"dir/."},
      {u"dir/..", u"dir/.."},
      {u". .", u". ."},
      {u"dir/", u"dir/"},
      {u"\\\\?\\C:\\dir\\data.csv.", u"\\\\?\\C:\\dir\\data.csv."},
      {u"", u""},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    EXPECT_EQ(PathAsTaken(c.path), c.windows) << EncodeOsString(c.path);
#else
    EXPECT_EQ(PathAsTaken(c.path), c.path) << EncodeOsString(c.path);
#endif
  }
}

}  // namespace
}  // namespace Ruvo::port
