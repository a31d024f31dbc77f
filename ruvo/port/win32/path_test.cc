// The Win32 side of paths: the form in which the file calls hand a path to the system (long and
// literal paths), ".." after a link, and where symbolic links and junctions lead.
#include "ruvo/port/path.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using testing::ToLayerPath;

// What SystemPath hands the system for path; the error where it refuses.
std::u16string SystemForm(std::u16string_view path) {
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) {
    return error == kErrorNameTooLong        ? u"!too long"
           : error == kErrorInvalidParameter ? u"!invalid"
                                             : u"!other";
  }
  return win32::FromWide(wide);
}

class Win32PathTest : public ::testing::Test {
 protected:
  testing::TempDir temp_{"ruvo-path-"};
  // As the system names the current folder.
  std::u16string root_ = ToLayerPath(fs::canonical(temp_.path()));
  testing::InFolder in_root_{testing::FromLayerPath(root_)};
};

TEST_F(Win32PathTest, LongAndLiteralPathsAsTheSystemIsGivenThem) {
  const std::u16string deep =
      u"C:\\" + std::u16string(120, u'a') + u"\\" + std::u16string(200, u'b');
  const std::u16string relative = std::u16string(200, u'r') + u"\\" + std::u16string(60, u's');
  const std::u16string name255(255, u'n');
  const std::u16string pipe = u"\\\\.\\pipe\\" + std::u16string(200, u'p') + u"\\" + name255;
  const struct {
    std::u16string path;
    std::u16string given;
  } cases[] = {
      // Shorter than a folder's limit of 248 units: as it is.
      {u"C:\\data\\sheet.xls", u"C:\\data\\sheet.xls"},
      {u"sheet.xls", u"sheet.xls"},
      {deep.substr(0, 247), deep.substr(0, 247)},
      // From 248 units on, its absolute form behind the prefix; a temporary name beside a sheet
      // is ten units longer than the sheet's.
      {deep.substr(0, 248), u"\\\\?\\" + deep.substr(0, 248)},
      {deep + u".xls.~abcdefgh", u"\\\\?\\" + deep + u".xls.~abcdefgh"},
      {u"C:/" + deep.substr(3, 100) + u"/./x/../" + deep.substr(104),
       u"\\\\?\\C:\\" + deep.substr(3, 100) + u"\\" + deep.substr(104)},
      {relative, u"\\\\?\\" + root_ + u"\\" + relative},
      {u"\\\\server\\share\\" + deep.substr(3), u"\\\\?\\UNC\\server\\share\\" + deep.substr(3)},
      // Literal paths are cleaned, short or long.
      {u"\\\\?\\C:\\data\\a/..\\b.csv", u"\\\\?\\C:\\data\\b.csv"},
      {u"\\\\?\\C:\\data\\.\\a\\\\b\\", u"\\\\?\\C:\\data\\a\\b\\"},
      {u"\\\\?\\C:\\..\\..", u"\\\\?\\C:\\"},
      {u"\\\\?\\UNC\\server\\share\\a\\..\\..\\b", u"\\\\?\\UNC\\server\\share\\b"},
      {u"\\\\?\\" + deep + u"\\..\\x", u"\\\\?\\" + deep.substr(0, 123) + u"\\x"},
      // Device paths are the system's own.
      {pipe, pipe},
      // One name may have 255 units, not more.
      {u"C:\\" + name255, u"\\\\?\\C:\\" + name255},
      {u"C:\\" + name255 + u"n\\x", u"!too long"},
      {u"\\\\?\\C:\\" + name255 + u"n", u"!too long"},
      {std::u16string(u"C:\\a\0b", 6), u"!invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemForm(c.path), c.given) << EncodeOsString(c.path);
  }
  // The absolute form of a literal path is the cleaned one the calls use.
  std::u16string full;
  ASSERT_EQ(FullPath(u"\\\\?\\C:\\data\\a/..\\.\\b.csv", full), 0u);
  EXPECT_EQ(full, u"\\\\?\\C:\\data\\b.csv");
}

// The reparse data of a junction (a mount point) to the folder at target.
bool MakeJunction(const fs::path& junction, const std::wstring& target) {
  if (!fs::create_directory(junction)) return false;
  const std::wstring substitute = L"\\??\\" + target, print = target;
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> data(8 + 8 + names);
  const auto put16 = [&](size_t at, size_t value) {
    const USHORT v = static_cast<USHORT>(value);
    std::memcpy(data.data() + at, &v, sizeof v);
  };
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  const HANDLE folder = ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD got;
  const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                                      static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
  ::CloseHandle(folder);
  return made;
}

TEST_F(Win32PathTest, FinalLinkTargetFollowsSymbolicLinksAndJunctions) {
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 makes no link (CreateSymbolicLinkW answers success and makes nothing), "
                    "and shows a Linux symbolic link on its Z: drive as the file it leads to, "
                    "without a reparse point to read (FSCTL_GET_REPARSE_POINT fails with 4390)";
  }
  const fs::path dir = testing::FromLayerPath(root_);
  fs::create_directory(dir / "dir");
  testing::WriteBytes(dir / "dir" / "target.xls", "x");
  const auto link = [&](const char* name, const std::wstring& target) {
    return ::CreateSymbolicLinkW((dir / name).c_str(), target.c_str(),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  };
  if (!link("relative.xls", L"dir\\target.xls")) {
    GTEST_SKIP() << "making symbolic links needs the developer mode or the privilege here ("
                 << ::GetLastError() << ")";
  }
  ASSERT_TRUE(link("absolute.xls", (dir / "dir" / "target.xls").wstring()));
  ASSERT_TRUE(link("chain.xls", L"relative.xls"));
  ASSERT_TRUE(link("dangling.xls", L"dir\\..\\missing.xls"));
  ASSERT_TRUE(link("loop1.xls", L"loop2.xls"));
  ASSERT_TRUE(link("loop2.xls", L"loop1.xls"));
  ASSERT_TRUE(MakeJunction(dir / "junction", (dir / "dir").wstring()));

  const std::u16string target = root_ + u"\\dir\\target.xls";
  const struct {
    std::u16string name;
    std::u16string leads_to;
  } cases[] = {
      {u"relative.xls", target},
      {u"absolute.xls", u"\\\\?\\" + target},
      {u"chain.xls", target},
      {u"dangling.xls", root_ + u"\\missing.xls"},
      {u"junction", u"\\\\?\\" + root_ + u"\\dir"},
      // A junction on the way is the system's to follow, and its name for the file is taken.
      {u"junction\\target.xls", u"\\\\?\\" + target},
      {u"dir\\target.xls", target},
  };
  for (const auto& c : cases) {
    std::u16string leads_to;
    EXPECT_EQ(FinalLinkTarget(root_ + u"\\" + c.name, leads_to), 0u) << EncodeOsString(c.name);
    EXPECT_EQ(leads_to, c.leads_to) << EncodeOsString(c.name);
  }
  std::u16string leads_to = u"unset";
  EXPECT_EQ(FinalLinkTarget(root_ + u"\\loop1.xls", leads_to), kErrorLinkLoop);
  EXPECT_EQ(leads_to, u"unset");
  EXPECT_EQ(kErrorLinkLoop, static_cast<uint32_t>(ERROR_CANT_RESOLVE_FILENAME));
  // The system meets the circle where it follows links; FullPath never reads one.
  FileInfo info;
  EXPECT_EQ(FileInfoAt(root_ + u"\\loop1.xls", info), kErrorLinkLoop);
  std::u16string full;
  EXPECT_EQ(FullPath(root_ + u"\\loop1.xls\\..\\x.csv", full), 0u);
  EXPECT_EQ(full, root_ + u"\\x.csv");
}

// The system makes a path absolute by its text before it meets any link, so a ".." after a
// junction leads back to the junction's own folder, and FullPath names that file too.
TEST_F(Win32PathTest, DotDotAfterALinkIsTakenByItsText) {
  const fs::path dir = testing::FromLayerPath(root_);
  fs::create_directories(dir / "other" / "deep");
  testing::WriteBytes(dir / "x.csv", "beside the junction");
  testing::WriteBytes(dir / "other" / "x.csv", "beside its target");
  const bool made = MakeJunction(dir / "junction", (dir / "other" / "deep").wstring());
  std::u16string full;
  ASSERT_EQ(FullPath(root_ + u"\\junction\\..\\x.csv", full), 0u);
  EXPECT_EQ(full, root_ + u"\\x.csv");
  ASSERT_EQ(FullPath(u"junction/../other/./x.csv", full), 0u);
  EXPECT_EQ(full, root_ + u"\\other\\x.csv");
  if (!made && testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 makes no junction (FSCTL_SET_REPARSE_POINT fails with 50), so what "
                    "the system opens through one cannot be shown";
  }
  ASSERT_TRUE(made);
  FileHandle h;
  ASSERT_EQ(FileOpen(root_ + u"\\junction\\..\\x.csv", kFileAccessRead, kFileOpenExisting,
                     kFileShareRead, 0, 0, h),
            0u);
  char buffer[32];
  uint32_t done = 0;
  EXPECT_EQ(FileRead(h, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "beside the junction");
  EXPECT_EQ(FileClose(h), 0u);
}

}  // namespace
}  // namespace Ruvo::port
