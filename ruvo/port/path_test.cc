#include "ruvo/port/path.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using testing::ToLayerPath;

// Names in UTF-8, whatever the platform's own narrow strings are.
fs::path U8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// Writes "/" as the platform's separator.
std::u16string Sep(std::u16string text) {
  for (char16_t& c : text) {
    if (c == u'/') c = kPathSeparator;
  }
  return text;
}

// A fresh directory tree per test, and the current directory put back afterwards. root_ has its
// links resolved, since the current directory the system reports never contains one.
class PathTest : public ::testing::Test {
 protected:
  fs::path At(const std::string& name) const { return root_ / U8(name); }
  std::u16string Path(const std::string& name) const { return Sep(ToLayerPath(At(name))); }
  void Enter(const std::string& name) const { fs::current_path(name.empty() ? root_ : At(name)); }

  testing::TempDir temp_{"ruvo-path-"};
  fs::path root_ = fs::canonical(temp_.path());
  testing::InFolder keep_cwd_{root_};
};

TEST_F(PathTest, FullPathTable) {
  for (const char* dir : {"a/b/c", "\xe6\x95\xb0"}) fs::create_directories(At(dir));
  // cwd is under the root; an expected text starting with '$' is under the root as well.
  struct Case {
    const char* cwd;
    std::u16string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"a/b", u"in.csv", u"$/a/b/in.csv"},
      {"a/b", u".", u"$/a/b"},
      {"a/b", u"./", u"$/a/b/"},
      {"a/b", u"..", u"$/a"},
      {"a/b", u"../", u"$/a/"},
      {"a/b", u"c/.", u"$/a/b/c"},
      {"a/b", u"../../a/./b/../c/in.csv", u"$/a/c/in.csv"},
      {"a/b", u"missing/../../x", u"$/a/x"},  // resolved as text: nothing needs to exist
      {"a/b", u"c//d///", u"$/a/b/c/d/"},
      {"a/b", u".hidden/..x", u"$/a/b/.hidden/..x"},
      {"a", u"\u6570\u636e.csv", u"$/a/\u6570\u636e.csv"},
      {"\xe6\x95\xb0", u"f", u"$/\u6570/f"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Where "\\" separates (Windows), the dots at the end of a name are dropped: "..." is no name.
  if (kPathSeparator == u'/') all.push_back({"a/b", u"...", u"$/a/b/..."});
  const std::u16string root = ToLayerPath(root_);
  for (const Case& c : all) {
    Enter(c.cwd);
    std::u16string expected = Sep(c.expected);
    if (expected[0] == u'$') expected.replace(0, 1, root);
    std::u16string full = u"unset";
    EXPECT_EQ(FullPath(Sep(c.input), full), 0u) << c.cwd << " | " << EncodeOsString(c.input);
    EXPECT_EQ(full, expected) << c.cwd << " | " << EncodeOsString(c.input);
    // An absolute path gives itself, and does not consult the current directory.
    std::u16string again;
    EXPECT_EQ(FullPath(expected, again), 0u);
    EXPECT_EQ(again, expected);
  }
  // An empty path names nothing; a NUL unit would name another file.
  std::u16string full = u"unset";
  EXPECT_EQ(FullPath(u"", full), kErrorNotFound);
  EXPECT_EQ(FullPath(Path("a") + u'\0' + u"b", full), kErrorInvalidParameter);
  EXPECT_EQ(full, u"unset");
}

TEST_F(PathTest, DeepCurrentDirectory) {
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 ends a process that had a current directory over 260 units with a "
                    "stack overflow and exit code 1, even after it left that directory";
  }
  // Well past the first buffer the current directory is read into.
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += (i ? "/" : "") + std::string(90, static_cast<char>('a' + i));
  fs::create_directories(At(deep));
  Enter(deep);
  std::u16string dir, full;
  ASSERT_EQ(CurrentDirectory(dir), 0u);
  EXPECT_EQ(dir, Path(deep));
  ASSERT_EQ(FullPath(u"..", full), 0u);
  EXPECT_EQ(full, Path(deep.substr(0, deep.rfind('/'))));
}

TEST_F(PathTest, FinalLinkTargetOfWhatIsNoLink) {
  fs::create_directories(At("dir"));
  std::ofstream(At("file")) << "x";
  // A name longer than any file system takes is no link either: the calls that use it say so.
  const std::string too_long(300, 'n');
  for (const std::u16string& path : {Path("dir"), Path("file"), Path("missing"),
                                     Path("dir/missing"), Path(too_long), std::u16string()}) {
    std::u16string target = u"unset";
    EXPECT_EQ(FinalLinkTarget(path, target), 0u) << EncodeOsString(path);
    EXPECT_EQ(target, path) << EncodeOsString(path);
  }
  std::u16string target = u"unset";
  EXPECT_EQ(FinalLinkTarget(Path("file") + u'\0' + u"x", target), kErrorInvalidParameter);
  EXPECT_EQ(target, u"unset");
}

TEST_F(PathTest, LinksInACircleAreNamedSo) {
  std::error_code refused;
  fs::create_symlink(At("loop2"), At("loop1"), refused);
  if (!refused) fs::create_symlink(At("loop1"), At("loop2"), refused);
  if (refused) {
    // MinGW's standard library has no symbolic links; the Windows tests make them themselves.
    GTEST_SKIP() << "the standard library makes no symbolic link here: " << refused.message();
  }
  std::u16string target = u"unset";
  EXPECT_EQ(FinalLinkTarget(Path("loop1"), target), kErrorLinkLoop);
  EXPECT_EQ(target, u"unset");
  // The calls that follow links meet the circle too.
  FileInfo info;
  EXPECT_EQ(FileInfoAt(Path("loop1"), info), kErrorLinkLoop);
  FileHandle h;
  EXPECT_EQ(FileOpen(Path("loop2"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h),
            kErrorLinkLoop);
  EXPECT_FALSE(IsDirectory(Path("loop1")));
}

TEST_F(PathTest, IsDirectory) {
  fs::create_directories(At("dir"));
  std::ofstream(At("file")) << "x";
  struct Case {
    std::u16string path;
    bool is_dir;
  };
  const Case cases[] = {
      {Path("dir"), true},          {Path("dir") + kPathSeparator, true},
      {Path("file"), false},        {Path("missing"), false},
      {Path("file/x"), false},      {u"", false},
      {Path("dir") + u'\0', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDirectory(c.path), c.is_dir) << EncodeOsString(c.path);
  }
}

TEST_F(PathTest, MakeDirectory) {
  EXPECT_EQ(MakeDirectory(Path("new")), 0u);
  EXPECT_TRUE(fs::is_directory(At("new")));
  EXPECT_EQ(MakeDirectory(Path("new")), kErrorAlreadyExists);
  std::ofstream(At("file")) << "x";
  EXPECT_EQ(MakeDirectory(Path("file")), kErrorAlreadyExists);
  EXPECT_EQ(MakeDirectory(Path("missing/child")), kErrorNotFound);
  EXPECT_FALSE(fs::exists(At("missing")));
  EXPECT_EQ(MakeDirectory(u""), kErrorNotFound);

  EXPECT_EQ(MakeDirectory(Path("new/\xe6\x95\xb0")), 0u);
  EXPECT_TRUE(fs::is_directory(At("new/\xe6\x95\xb0")));
}

TEST(PathCharacters, SeparatorEndsADirectoryPart) {
  EXPECT_NE(kPathDirEnds.find(kPathSeparator), std::u16string_view::npos);
  for (const char16_t alt : kPathAltSeparators) {
    EXPECT_NE(kPathDirEnds.find(alt), std::u16string_view::npos);
  }
  // A short absolute path needs no prefix anywhere.
  std::u16string here;
  ASSERT_EQ(CurrentDirectory(here), 0u);
  EXPECT_EQ(LongPathPrefix(here.substr(0, 3)), u"");
}

}  // namespace
}  // namespace Ruvo::port
