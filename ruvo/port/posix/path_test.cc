// The POSIX side of paths: "/" alone separates, names are bytes, symbolic links, modes.
#include "ruvo/port/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

// A fresh directory tree per test, and the current directory put back afterwards. root_ has its
// links resolved, since the current directory the system reports never contains one.
class PosixPathTest : public ::testing::Test {
 protected:
  std::string Bytes(const std::string& name) const { return root_ + "/" + name; }
  std::u16string Path(const std::string& name) const { return DecodeOsString(Bytes(name)); }
  void Enter(const std::string& name) const { ASSERT_EQ(chdir(Bytes(name).c_str()), 0) << name; }

  testing::TempDir temp_{"ruvo-path-"};
  std::string root_ = std::filesystem::canonical(temp_.path()).native();
  testing::InFolder keep_cwd_{root_};
};

TEST_F(PosixPathTest, FullPathTable) {
  for (const char* dir : {"a/b/c", "x\\y:z", "\xe9\xff"}) {
    std::filesystem::create_directories(Bytes(dir));
  }
  std::u16string up_many;  // more levels up than any temporary directory is deep
  for (int i = 0; i < 40; ++i) up_many += u"../";
  // cwd is under the root; an expected text starting with '$' is under the root as well.
  struct Case {
    const char* cwd;
    std::u16string input;
    std::u16string expected;
  };
  const Case cases[] = {
      // Backslashes and colons are ordinary characters of a name.
      {"a", u"C:\\data\\in.csv", u"$/a/C:\\data\\in.csv"},
      {"x\\y:z", u"..\\up", u"$/x\\y:z/..\\up"},
      // Absolute inputs, ".." past the root, repeated separators.
      {"a/b", u"/", u"/"},
      {"a/b", u"/..", u"/"},
      {"a/b", u"//srv//share", u"/srv/share"},
      {"a/b", u"/../../etc//./x/", u"/etc/x/"},
      {"a/b", u"/a/b/../../..", u"/"},
      {"a/b", u"/a/b/../../../", u"/"},
      {"", up_many, u"/"},
      // The current directory's bytes are decoded like any other name; a name that is not UTF-8
      // goes through as its escapes.
      {"\xe9\xff", u"f", u"$/\xDCE9\xDCFF/f"},
      {"a/b", u"\xDCE9t\xDCFF.csv", u"$/a/b/\xDCE9t\xDCFF.csv"},
  };
  const std::u16string root = DecodeOsString(root_);
  for (const Case& c : cases) {
    Enter(c.cwd);
    std::u16string expected = c.expected;
    if (expected[0] == u'$') expected.replace(0, 1, root);
    std::u16string full = u"unset";
    EXPECT_EQ(FullPath(c.input, full), 0u) << c.cwd << " | " << EncodeOsString(c.input);
    EXPECT_EQ(full, expected) << c.cwd << " | " << EncodeOsString(c.input);
  }
}

TEST_F(PosixPathTest, DotDotAfterALinkStartsFromWhereTheLinkLeads) {
  std::filesystem::create_directories(Bytes("other/deep/sub"));
  std::filesystem::create_directories(Bytes("here"));
  ASSERT_EQ(symlink("other/deep", Bytes("link").c_str()), 0);
  ASSERT_EQ(symlink(Bytes("other/deep/sub").c_str(), Bytes("absolute").c_str()), 0);
  ASSERT_EQ(symlink("link", Bytes("link2").c_str()), 0);
  ASSERT_EQ(symlink("../other/deep/sub", Bytes("here/up").c_str()), 0);
  ASSERT_EQ(symlink("loop", Bytes("loop").c_str()), 0);
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"link/../data.csv", u"$/other/data.csv"},
      {u"./link/./../data.csv", u"$/other/data.csv"},
      {u"link/../../x", u"$/x"},
      {u"link/sub/../x", u"$/link/x"},  // sub is a directory: dropped by its text
      {u"link/x", u"$/link/x"},         // no ".." after the link: it stays as named
      {u"absolute/..", u"$/other/deep"},
      {u"link2/..", u"$/other"},        // a link to a link
      {u"here/up/../..", u"$/other"},   // a relative target counts from the link's directory
      {u"missing/../x", u"$/x"},
  };
  Enter("");
  const std::u16string root = DecodeOsString(root_);
  for (const auto& [input, expected_text] : cases) {
    std::u16string expected = expected_text;
    expected.replace(0, 1, root);
    std::u16string full;
    EXPECT_EQ(FullPath(input, full), 0u) << EncodeOsString(input);
    EXPECT_EQ(full, expected) << EncodeOsString(input);
  }
  std::u16string full = u"unset";
  EXPECT_EQ(FullPath(u"loop/..", full), static_cast<uint32_t>(ELOOP));
  EXPECT_EQ(full, u"unset");
}

TEST_F(PosixPathTest, FinalLinkTargetFollowsTheLinksAtTheEndOnly) {
  std::filesystem::create_directories(Bytes("real/sub"));
  ASSERT_EQ(symlink("real/out.xls", Bytes("relative").c_str()), 0);
  ASSERT_EQ(symlink(Bytes("real/out.xls").c_str(), Bytes("absolute").c_str()), 0);
  ASSERT_EQ(symlink("relative", Bytes("chain").c_str()), 0);
  ASSERT_EQ(symlink("../out.xls", Bytes("real/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("real", Bytes("dir").c_str()), 0);
  ASSERT_EQ(symlink("loop", Bytes("loop").c_str()), 0);
  // Whether real/out.xls exists does not matter: a link leads to its name all the same.
  const std::pair<std::string, std::string> cases[] = {
      {"relative", "real/out.xls"},
      {"absolute", "$/real/out.xls"},
      {"chain", "real/out.xls"},
      {"real/sub/up", "real/sub/../out.xls"},  // from the link's own directory
      {"dir/sub/up", "dir/sub/../out.xls"},    // links on the way are the system's to follow
      {"real/none", "real/none"},
      {"dir", "real"},
  };
  Enter("");
  for (const auto& [input, expected_text] : cases) {
    std::string expected = expected_text;
    if (expected.starts_with("$")) expected.replace(0, 1, root_);
    std::u16string target;
    EXPECT_EQ(FinalLinkTarget(DecodeOsString(input), target), 0u) << input;
    EXPECT_EQ(EncodeOsString(target), expected) << input;
    // With a directory in front, the same.
    EXPECT_EQ(FinalLinkTarget(Path(input), target), 0u) << input;
    EXPECT_EQ(EncodeOsString(target),
              expected.starts_with("/") ? expected : Bytes(expected)) << input;
  }
  std::u16string target = u"unset";
  EXPECT_EQ(FinalLinkTarget(Path("loop"), target), static_cast<uint32_t>(ELOOP));
  EXPECT_EQ(target, u"unset");
}

TEST_F(PosixPathTest, FullPathFailures) {
  std::u16string full = u"unset";
  EXPECT_EQ(FullPath(u"", full), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(FullPath(std::u16string_view(u"/a\0b", 4), full), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(full, u"unset");

  // Once the current directory is gone only relative paths fail.
  std::filesystem::create_directories(Bytes("gone"));
  Enter("gone");
  ASSERT_EQ(rmdir(Bytes("gone").c_str()), 0);
  EXPECT_EQ(FullPath(u"x", full), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(full, u"unset");
  EXPECT_EQ(FullPath(u"/a/./b/../c", full), 0u);
  EXPECT_EQ(full, u"/a/c");
}

TEST_F(PosixPathTest, NameThatIsNotUtf8RoundTrips) {
  std::filesystem::create_directories(Bytes("\xe9\xff"));
  Enter("\xe9\xff");
  std::u16string full;
  ASSERT_EQ(FullPath(u"\xDCE9\xDCFF.csv", full), 0u);

  FileHandle h;
  ASSERT_EQ(FileOpen(full, kFileAccessWrite, kFileCreateNew, 0, kFileAttributeNormal, 0, h), 0u);
  uint32_t done;
  ASSERT_EQ(FileWrite(h, "a,b", 3, done), 0u);
  ASSERT_EQ(FileClose(h), 0u);

  // The C library sees exactly the raw bytes, in the directory of the raw bytes.
  std::ifstream raw(Bytes("\xe9\xff/\xe9\xff.csv"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(raw), {}), "a,b");
  std::string listed;
  DIR* d = opendir(".");
  ASSERT_NE(d, nullptr);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') listed += e->d_name;
  }
  closedir(d);
  EXPECT_EQ(listed, "\xe9\xff.csv");

  // The name as listed, decoded, opens the same file again.
  const std::u16string again = DecodeOsString(root_ + "/\xe9\xff/" + listed);
  EXPECT_EQ(again, full);
  ASSERT_EQ(FileOpen(again, kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0, h), 0u);
  char buffer[8];
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "a,b");
  EXPECT_EQ(FileClose(h), 0u);
}

TEST_F(PosixPathTest, IsDirectory) {
  std::filesystem::create_directories(Bytes("dir"));
  std::ofstream(Bytes("file")) << "x";
  ASSERT_EQ(symlink("dir", Bytes("to-dir").c_str()), 0);
  ASSERT_EQ(symlink("file", Bytes("to-file").c_str()), 0);
  ASSERT_EQ(symlink("missing", Bytes("dangling").c_str()), 0);
  struct Case {
    std::u16string path;
    bool is_dir;
  };
  const Case cases[] = {
      {Path("to-dir"), true},
      {Path("to-file"), false},
      {Path("dangling"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDirectory(c.path), c.is_dir) << EncodeOsString(c.path);
  }
}

TEST_F(PosixPathTest, MakeDirectory) {
  const mode_t old_mask = umask(022);
  const uint32_t made = MakeDirectory(Path("new"));
  umask(old_mask);
  EXPECT_EQ(made, 0u);
  struct stat st {};
  ASSERT_EQ(stat(Bytes("new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  EXPECT_EQ(MakeDirectory(u""), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(MakeDirectory(Path("\xe9") + u'\0'), static_cast<uint32_t>(EINVAL));
  EXPECT_EQ(MakeDirectory(Path("new/\xe9\xff")), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(Bytes("new/\xe9\xff")));
}

}  // namespace
}  // namespace Ruvo::port
