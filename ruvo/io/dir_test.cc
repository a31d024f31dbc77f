#include "ruvo/io/dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/testing/temp_dir.h"
#include "ruvo/port/error.h"
#include "ruvo/port/path.h"

namespace Ruvo {
namespace {

using DirTest = io_testing::TempDirTest;

// The last two lines of the description of a failed system call.
std::string SysError(uint32_t number) {
  wbuffer text;
  AppendSysErrorLines(text, u"  system error no   = ", u"  system error desc = ", number);
  return port::EncodeOsString(text.sv());
}

// Runs op and returns the dirExp it throws as "code|text"; fails the test when nothing is thrown.
template <class Op>
std::string Failure(Op op) {
  try {
    op();
  } catch (const dirExp& e) {
    return std::to_string(e.Code()) + "|" + port::EncodeOsString(e.Description().sv());
  }
  ADD_FAILURE() << "no dirExp thrown";
  return "";
}

struct Case {
  std::string input;
  std::string expected;
};

TEST_F(DirTest, NormalizePathAndToDirForm) {
  struct Row {
    std::string input, normal, dir_form;
  };
  const std::vector<Row> rows = {
      {"", "", ""},
#ifdef _WIN32
      {"C:\\data\\\\", "C:\\data\\", "C:\\data\\"},
      {"C:/data//", "C:\\data\\", "C:\\data\\"},  // "/" is written as "\\"
      {"C:\\data", "C:\\data", "C:\\data\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"\\\\", "\\", "\\"},
      {"a\\/\\", "a\\", "a\\"},
      {"a\\\\b", "a\\\\b", "a\\\\b\\"},  // only a trailing run is collapsed
      {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share\\"},
#else
      {"/data//", "/data/", "/data/"},
      {"/data", "/data", "/data/"},
      {"/", "/", "/"},
      {"//", "/", "/"},
      {"a///", "a/", "a/"},
      {"a//b", "a//b", "a//b/"},  // only a trailing run is collapsed
      // A backslash and a colon are ordinary characters of a name here.
      {"C:\\data\\\\", "C:\\data\\\\", "C:\\data\\\\/"},
#endif
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Bytes(CDir::NormalizePath(W(row.input))), row.normal) << row.input;
    EXPECT_EQ(Bytes(CDir::ToDirForm(W(row.input))), row.dir_form) << row.input;
  }

  // The result must own its text: it outlives a view of the caller's memory.
  char16_t text[] = u"/view//";
  const wbuffer normal = CDir::NormalizePath(wbuffer::view(text));
  const wbuffer unchanged = CDir::NormalizePath(wbuffer::view(text, 5));
  text[1] = u'X';
#ifdef _WIN32
  EXPECT_EQ(normal.sv(), u"\\view\\");
  EXPECT_EQ(unchanged.sv(), u"\\view");
#else
  EXPECT_EQ(normal.sv(), u"/view/");
  EXPECT_EQ(unchanged.sv(), u"/view");
#endif
  EXPECT_FALSE(unchanged.is_view());
}

TEST_F(DirTest, ConvToFullPath) {
  const std::string parent = std::filesystem::path(root_).parent_path().string();
  const std::string long_name(300, 'n');
  const std::vector<Case> cases = {
      {"x", Abs("x")},
      {"./a/../b//", Abs("b/")},
      {"a/./b/.", Abs("a/b")},
      {"..", parent},
#ifdef _WIN32
      {"C:\\abs\\.\\p\\..\\q", "C:\\abs\\q"},
      {"C:\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:/abs/q/", "C:\\abs\\q\\"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      // A path of 260 units or more takes the prefix that lets the system take it whole.
      {long_name + "\\" + long_name, "\\\\?\\" + Abs(long_name + "/" + long_name)},
#else
      {"/abs/./p/../q", "/abs/q"},
      {"/", "/"},
      {"/..", "/"},
      {"a\\b:c", Abs("a\\b:c")},
      // No long-path form exists here: long paths stay as they are.
      {long_name + "/" + long_name, Abs(long_name + "/" + long_name)},
#endif
  };
  for (const Case& c : cases) {
    wbuffer path = W(c.input);
    CDir::ConvToFullPath(path);
    EXPECT_EQ(Bytes(path), c.expected) << c.input;
  }

  // A view argument is replaced, never written through.
  const char16_t text[] = u"v/../w";
  wbuffer view = wbuffer::view(text);
  CDir::ConvToFullPath(view);
  EXPECT_EQ(Bytes(view), Abs("w"));
  EXPECT_EQ(std::u16string_view(text), u"v/../w");
}

TEST_F(DirTest, ConvToFullPathFailures) {
  wbuffer empty;
  EXPECT_EQ(Failure([&] { CDir::ConvToFullPath(empty); }),
            "2|CDir::ConvToFullPath - nothing to convert");
  EXPECT_TRUE(empty.empty());

  // A NUL unit cannot reach the system; the path is left in its normalised form.
  wbuffer with_nul(u"a\0b//", 5);
  const std::u16string normalised = std::u16string(u"a\0b", 3) + port::kPathSeparator;
  EXPECT_EQ(Failure([&] { CDir::ConvToFullPath(with_nul); }),
            "9|CDir::ConvToFullPath - error convert to full path\n"
            "  path to convert   = " + port::EncodeOsString(normalised) + "\n" +
                SysError(port::kErrorInvalidParameter));
  EXPECT_EQ(with_nul.sv(), normalised);

#ifndef _WIN32
  // Once the current directory is gone a relative path has nothing to be taken from. (Windows
  // keeps a process's current folder from being removed.)
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(Abs("gone"));
  wbuffer relative = W("in.csv//");
  EXPECT_EQ(Failure([&] { CDir::ConvToFullPath(relative); }),
            "9|CDir::ConvToFullPath - error convert to full path\n"
            "  path to convert   = in.csv/\n"
            "  system error no   = 2\n"
            "  system error desc = No such file or directory");
  EXPECT_EQ(Bytes(relative), "in.csv/");
#endif
}

TEST_F(DirTest, IsDir) {
  std::filesystem::create_directories("sub/deeper");
  std::ofstream("file.txt") << "x";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},          {"sub", true},        {"sub/", true},
      {"sub//", true},      {"sub/deeper", true}, {Abs("sub"), true},
      {"file.txt", false},  {"missing", false},   {"sub/../sub", true},
      {"/", true},          {".", true},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(CDir::IsDir(W(input)), expected) << input;

  // A path the system cannot take is a failure, not a "no".
  EXPECT_EQ(Failure([] { CDir::IsDir(wbuffer(u"s\0b", 3)); }).substr(0, 2), "9|");
}

TEST_F(DirTest, GetPathDir) {
  std::filesystem::create_directories("sub");
  std::filesystem::create_directories("ext.d");
  const std::vector<Case> cases = {
#ifdef _WIN32
      {"in.csv", ".\\"},
      {"C:\\data\\in.csv", "C:\\data\\"},
      {"a\\b\\c.txt", "a\\b\\"},
      {"a/b/c.txt", "a\\b\\"},
      {"C:\\x.csv", "C:\\"},
      {"sub", "sub\\"},  // an existing directory is its own directory part
      {"ext.d", "ext.d\\"},
      {"sub\\", "sub\\"},
      {"missing\\", "missing\\"},
      {"missing\\\\", "missing\\"},
      {"C:\\", "C:\\"},
      {"C:in.csv", "C:\\"},  // the directory part "C:" in directory form
#else
      {"in.csv", "./"},
      {"/data/in.csv", "/data/"},
      {"a/b/c.txt", "a/b/"},
      {"/x.csv", "/"},
      {"sub", "sub/"},  // an existing directory is its own directory part
      {"ext.d", "ext.d/"},
      {"sub/", "sub/"},
      {"missing/", "missing/"},
      {"missing//", "missing/"},
      {"/", "/"},
      {"C:in.csv", "./"},
      {"dir\\in.csv", "./"},
#endif
  };
  for (const Case& c : cases) {
    wbuffer path = W(c.input);
    CDir::GetPathDir(path);
    EXPECT_EQ(Bytes(path), c.expected) << c.input;
  }

  wbuffer empty;
  EXPECT_EQ(Failure([&] { CDir::GetPathDir(empty); }), "2|CDir::GetPathDir - nothing to match");
}

TEST_F(DirTest, RemoveExt) {
  std::filesystem::create_directories("sub.d");
  const std::vector<Case> cases = {
      {"report.final.csv", "report.final"},
      {"file.csv", "file"},
#ifdef _WIN32
      {"C:\\d\\a.b.csv", "C:\\d\\a.b"},
      {"C:\\old.files\\data", "C:\\old.files\\data"},  // the dot belongs to a directory
      {"x.y/name", "x.y/name"},  // the dot belongs to a directory; a file path keeps its "/"
      {"noext", "noext"},
      {".csv", ""},
      {"dir\\.csv", "dir\\"},
      {"sub.d", "sub.d\\"},  // an existing directory keeps its dot and gains a separator
      {"a.b\\", "a.b\\"},
      {"a.b\\\\", "a.b\\"},
      {"", ""},
      {"C:file.txt", "C:file"},
      {"C:x.d", "C:x"},
#else
      {"/d/a.b.csv", "/d/a.b"},
      {"/old.files/data", "/old.files/data"},  // the dot belongs to a directory
      {"noext", "noext"},
      {".csv", ""},
      {"dir/.csv", "dir/"},
      {"sub.d", "sub.d/"},  // an existing directory keeps its dot and gains a separator
      {"a.b/", "a.b/"},
      {"a.b//", "a.b/"},
      {"", ""},
      {"x.y\\name", "x"},  // a backslash does not end a directory part here
      {"C:file.txt", "C:file"},
#endif
  };
  for (const Case& c : cases) {
    wbuffer path = W(c.input);
    CDir::RemoveExt(path);
    EXPECT_EQ(Bytes(path), c.expected) << c.input;
  }

  // Stripping a view must leave the viewed memory alone.
  const char16_t text[] = u"in.csv";
  wbuffer view = wbuffer::view(text);
  CDir::RemoveExt(view);
  EXPECT_EQ(view.sv(), u"in");
  EXPECT_EQ(std::u16string_view(text), u"in.csv");
}

TEST_F(DirTest, MakeDirRecursive) {
  std::filesystem::create_directories("a");
  CDir::MakeDir(W(Abs("a/b/c")), true);
  EXPECT_TRUE(std::filesystem::is_directory("a/b"));
  EXPECT_TRUE(std::filesystem::is_directory("a/b/c"));

  // Relative, with a trailing separator, several missing levels at once.
  CDir::MakeDir(W("n1/n2/n3/"), true);
  EXPECT_TRUE(std::filesystem::is_directory("n1/n2/n3"));

  // An existing directory is success, recursive or not.
  CDir::MakeDir(W("a/b"), false);
  CDir::MakeDir(W("a/b/c"), true);

  wbuffer empty;
  EXPECT_EQ(Failure([&] { CDir::MakeDir(empty, true); }), "2|CDir::MakeDir - nothing to make");
}

TEST_F(DirTest, MakeDirFailures) {
  // A file where a folder on the way should be.
#ifdef _WIN32
  const uint32_t kNotADirectory = port::kErrorNotFound;  // ERROR_PATH_NOT_FOUND, as the layer merges it
#else
  const uint32_t kNotADirectory = 20;  // ENOTDIR
#endif
  EXPECT_EQ(Failure([&] { CDir::MakeDir(W("x/y/"), false); }),
            "8|CDir::MakeDir - error create dir\n"
            "  dir to create     = " + Abs("x/y") + "\n"
            "  is recursive job  = false\n" + SysError(port::kErrorNotFound));
  EXPECT_FALSE(std::filesystem::exists("x"));

  // A file in the way: its own "create" meets an existing name, the level below cannot be made.
  std::ofstream("file") << "x";
  EXPECT_EQ(Failure([&] { CDir::MakeDir(W("file/sub/leaf"), true); }),
            "8|CDir::MakeDir - error create dir\n"
            "  dir to create     = " + Abs("file/sub") + "\n"
            "  is recursive job  = true\n" + SysError(kNotADirectory));
}

// File names are bytes on POSIX systems, and any bytes may make one.
#ifndef _WIN32
TEST_F(DirTest, NamesThatAreNotUtf8RoundTrip) {
  const std::string dir = "\xe9\xff.d";
  const std::string leaf = dir + "/in\xfe";
  CDir::MakeDir(W(leaf), true);
  struct stat st;
  ASSERT_EQ(stat(Abs(leaf).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(CDir::IsDir(W(dir)));

  wbuffer full = W(leaf);
  CDir::ConvToFullPath(full);
  EXPECT_EQ(Bytes(full), Abs(leaf));

  wbuffer path = W(dir + "/name\x80.csv");
  CDir::RemoveExt(path);
  EXPECT_EQ(Bytes(path), dir + "/name\x80");
  CDir::GetPathDir(path);
  EXPECT_EQ(Bytes(path), dir + "/");
}

#endif

}  // namespace
}  // namespace Ruvo
