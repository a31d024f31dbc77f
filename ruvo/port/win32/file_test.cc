// The Win32 side of the file calls: what a replacing file keeps of the replaced one (attributes,
// security descriptor, creation time), the access lists of new files, the read-only attribute,
// what is told of pipes and consoles, the name length of temporary files, names matched without
// regard to case, and files that other programs hold open.
#include "ruvo/port/file.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/testing/temp_dir.h"
#include "ruvo/port/testing/wine.h"
#include "ruvo/port/win32/testing/held_file.h"
#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

namespace fs = std::filesystem;
using testing::HeldFile;
using testing::ReadBytes;
using testing::ToLayerPath;
using testing::WriteBytes;

constexpr SECURITY_INFORMATION kOwnerGroupAndAccess =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The file's security descriptor in the system's text form, the parts asked for, with the access
// list's flags ("D:P" for a protected list, "D:AI" for one that takes what the folder passes on).
std::wstring Descriptor(const fs::path& file, SECURITY_INFORMATION parts) {
  DWORD size = 0;
  ::GetFileSecurityW(file.c_str(), parts, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  if (size == 0 || !::GetFileSecurityW(file.c_str(), parts, descriptor.data(), size, &size)) {
    return L"(none)";
  }
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              parts, &text, nullptr)) {
    return L"(unreadable)";
  }
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

// The user the process runs as, in the text form of a SID.
std::wstring UserSid() {
  HANDLE token;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  wchar_t* text = nullptr;
  EXPECT_TRUE(
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text));
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

// Each entry of the access list in a descriptor's text: "(A;;FA;;;S-1-5-...)".
std::vector<std::wstring> Entries(const std::wstring& descriptor) {
  std::vector<std::wstring> entries;
  for (size_t open = descriptor.find(L'('); open != std::wstring::npos;
       open = descriptor.find(L'(', open + 1)) {
    entries.push_back(descriptor.substr(open, descriptor.find(L')', open) + 1 - open));
  }
  return entries;
}

int64_t CreationTime(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA facts;
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &facts)) return -1;
  return (static_cast<int64_t>(facts.ftCreationTime.dwHighDateTime) << 32) |
         facts.ftCreationTime.dwLowDateTime;
}

class Win32FileTest : public ::testing::Test {
 protected:
  fs::path At(const std::string& name) const { return dir_ / name; }
  std::u16string Path(const std::string& name) const { return ToLayerPath(At(name)); }

  testing::TempDir dir_{"ruvo-file-"};
};

// A replacement made as the safe save makes it: a temporary file for the owner alone, what the
// replaced file keeps copied onto it, then renamed over that file.
TEST_F(Win32FileTest, AReplacementKeepsAttributesSecurityAndCreationTime) {
  const fs::path old = At("sheet.xls");
  WriteBytes(old, "old");
  // Read-only is left out: such a file is not replaced.
  constexpr DWORD kGiven = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  ASSERT_TRUE(::SetFileAttributesW(old.c_str(), kGiven));
  const std::wstring user = UserSid();
  // Protected, and everybody else may read.
  const std::wstring access = L"D:P(A;;FA;;;" + user + L")(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR given;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      access.c_str(), SDDL_REVISION_1, &given, nullptr));
  EXPECT_TRUE(::SetFileSecurityW(old.c_str(), DACL_SECURITY_INFORMATION, given));
  ::LocalFree(given);
  const HANDLE file = ::CreateFileW(old.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME created{0x12345678, 0x01C00000};  // in 1999
  EXPECT_TRUE(::SetFileTime(file, &created, nullptr, nullptr));
  ::CloseHandle(file);
  // What the system kept of it is what the replacement must keep.
  const DWORD old_attributes = ::GetFileAttributesW(old.c_str());
  ASSERT_EQ(old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const std::wstring old_descriptor = Descriptor(old, kOwnerGroupAndAccess);
  const int64_t old_created = CreationTime(old);

  FileHandle h;
  ASSERT_EQ(FileCreateTemporary(Path("sheet.xls.~abcdefgh"), NewFileAccess::kOwnerOnly, h), 0u);
  FileInfo like;
  ASSERT_EQ(FileInfoAt(Path("sheet.xls"), like), 0u);
  EXPECT_EQ(FileCopyPermissions(h, Path("sheet.xls"), like), 0u);
  uint32_t done;
  EXPECT_EQ(FileWrite(h, "new", 3, done), 0u);
  EXPECT_EQ(RenameFile(Path("sheet.xls.~abcdefgh"), Path("sheet.xls")), 0u);
  EXPECT_EQ(FileClose(h), 0u);

  EXPECT_EQ(ReadBytes(old), "new");
  // The archive bit is the system's, set on the new content.
  EXPECT_EQ(::GetFileAttributesW(old.c_str()), old_attributes | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Descriptor(old, kOwnerGroupAndAccess), old_descriptor);
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 takes a file's new creation time without an error but keeps the one "
                    "it had: a Linux file system has no place for it";
  }
  EXPECT_EQ(old_created, (int64_t{0x01C00000} << 32) | 0x12345678);
  EXPECT_EQ(CreationTime(old), old_created);
}

// Until it gets the replaced file's descriptor, a file made for its owner alone lets in nobody
// else, whatever the folder passes on; a usual one takes what the folder passes on.
TEST_F(Win32FileTest, NewFilesAndWhatTheirFolderPassesOn) {
  fs::create_directory(At("shared"));
  const std::wstring user = UserSid();
  PSECURITY_DESCRIPTOR given;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      (L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FR;;;WD)").c_str(), SDDL_REVISION_1, &given,
      nullptr));
  EXPECT_TRUE(::SetFileSecurityW(At("shared").c_str(), DACL_SECURITY_INFORMATION, given));
  ::LocalFree(given);

  FileHandle h;
  ASSERT_EQ(FileCreateTemporary(Path("shared/private.xls.~abcdefgh"), NewFileAccess::kOwnerOnly, h),
            0u);
  EXPECT_EQ(FileClose(h), 0u);
  const std::wstring descriptor =
      Descriptor(At("shared/private.xls.~abcdefgh"), DACL_SECURITY_INFORMATION);
  // Wine shows the system's own account beside the owner in every access list it makes up.
  const std::wstring only = L"(A;;FA;;;" + user + L")";
  const std::vector<std::wstring> allowed =
      testing::UnderWine() ? std::vector<std::wstring>{L"(A;;FA;;;SY)", only}
                           : std::vector<std::wstring>{only};
  EXPECT_EQ(Entries(descriptor), allowed) << descriptor;

  ASSERT_EQ(FileCreateTemporary(Path("shared/usual.xls.~abcdefgh"), NewFileAccess::kUsual, h), 0u);
  EXPECT_EQ(FileClose(h), 0u);
  const std::wstring usual =
      Descriptor(At("shared/usual.xls.~abcdefgh"), DACL_SECURITY_INFORMATION);
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 makes up every access list from the Linux permission bits: a folder's "
                    "inheritable entries reach no new file, and no list is protected";
  }
  EXPECT_TRUE(descriptor.starts_with(L"D:P")) << descriptor;
  EXPECT_FALSE(usual.starts_with(L"D:P")) << usual;
  EXPECT_EQ(Entries(usual),
            (std::vector<std::wstring>{L"(A;ID;FA;;;" + user + L")", L"(A;ID;FR;;;WD)"}))
      << usual;
}

// The read-only attribute keeps every writer out, administrators too; on a folder it says nothing
// of the folder's entries.
TEST_F(Win32FileTest, TheReadOnlyAttributeStopsEveryWriter) {
  WriteBytes(At("read-only.xls"), "old");
  ASSERT_TRUE(::SetFileAttributesW(At("read-only.xls").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(FileCheckWriteAccess(Path("read-only.xls")), kErrorAccessDenied);
  ASSERT_TRUE(::SetFileAttributesW(At("read-only.xls").c_str(), FILE_ATTRIBUTE_NORMAL));

  fs::create_directory(At("folder"));
  ASSERT_TRUE(::SetFileAttributesW(At("folder").c_str(), FILE_ATTRIBUTE_READONLY));
  const bool kept = (::GetFileAttributesW(At("folder").c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
  EXPECT_EQ(FileCheckWriteAccess(Path("folder")), kErrorIsDirectory);
  ::SetFileAttributesW(At("folder").c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!kept && testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 keeps no read-only attribute on a folder";
  }
  EXPECT_TRUE(kept);
}

// Of a pipe or a character device the system tells the kind alone: no identity, size or time.
TEST_F(Win32FileTest, PipesAndConsolesHaveAKindAndNothingElse) {
  const auto expect_kind_alone = [](FileHandle handle, FileKind kind, const char* what) {
    FileInfo info;
    info.size = -1;
    ASSERT_EQ(FileInfoOf(handle, info), 0u) << what;
    EXPECT_EQ(info.kind, kind) << what;
    EXPECT_EQ(info.device, 0u) << what;
    EXPECT_EQ(info.file_id, 0u) << what;
    EXPECT_EQ(info.size, 0) << what;
    EXPECT_EQ(info.modified, 0) << what;
    for (const uint32_t value : info.permissions.values) EXPECT_EQ(value, 0u) << what;
  };
  HANDLE read_end, write_end;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  DWORD written;
  EXPECT_TRUE(::WriteFile(write_end, "abc", 3, &written, nullptr));
  expect_kind_alone(reinterpret_cast<FileHandle>(read_end), FileKind::kPipe, "pipe");
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);

  FileHandle nul;
  ASSERT_EQ(FileOpen(u"NUL", kFileAccessWrite, kFileOpenExisting, kFileShareWrite, 0, 0, nul), 0u);
  expect_kind_alone(nul, FileKind::kCharacterDevice, "NUL");
  EXPECT_EQ(FileClose(nul), 0u);

  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 gives the tests no console: AllocConsole fails with 5 and CONOUT$ "
                    "does not open";
  }
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  const bool allocated = console == INVALID_HANDLE_VALUE && ::AllocConsole();
  if (allocated) {
    console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ASSERT_NE(console, INVALID_HANDLE_VALUE) << ::GetLastError();
  expect_kind_alone(reinterpret_cast<FileHandle>(console), FileKind::kCharacterDevice, "console");
  ::CloseHandle(console);
  if (allocated) ::FreeConsole();
}

// A name takes 255 UTF-16 units; a temporary name beside a longer one is cut before a surrogate
// pair rather than inside it, whatever that pair's UTF-8 would take.
TEST_F(Win32FileTest, TempPathBesideTargetFitsTheNameLimit) {
  const std::u16string face = u"\U0001F600";  // two units
  const struct {
    std::u16string name;
    std::u16string expected_start;  // eight random letters follow
  } cases[] = {
      {std::u16string(244, u'n') + face + u".xls", std::u16string(244, u'n') + u".~"},
      {std::u16string(243, u'n') + face + u".xls", std::u16string(243, u'n') + face + u".~"},
  };
  const std::u16string dir = ToLayerPath(dir_.path()) + u"\\";
  for (const auto& c : cases) {
    std::u16string temp;
    ASSERT_EQ(TempPathBeside(dir + c.name, temp), 0u);
    EXPECT_EQ(temp.substr(0, dir.size() + c.expected_start.size()), dir + c.expected_start);
    EXPECT_EQ(temp.size(), dir.size() + c.expected_start.size() + 8);
  }
}

TEST_F(Win32FileTest, TemporaryNamesAreMatchedWithoutRegardToCase) {
  for (const char* name : {"NAME.XLS.~abcdefgh", "Name.Xls.~ABCDEFGH", "NAME.XLS.~abcdefg"}) {
    WriteBytes(At(name), "left behind");
  }
  EXPECT_EQ(RemoveAbandonedTemporaries(Path("name.xls")), 0u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"NAME.XLS.~abcdefg"});
}

// A spreadsheet program holds the sheet it shows for reading, shared with readers alone; a program
// that writes a file shares it with nobody; and one may share it for everything but removal.
TEST_F(Win32FileTest, FilesHeldByAnotherProgram) {
  WriteBytes(At("shown.xls"), "old");
  WriteBytes(At("written.csv"), "a,b");
  WriteBytes(At("kept.xls"), "old");
  EXPECT_EQ(ProgramsHoldingFile(Path("shown.xls")), std::vector<std::u16string>{});
  FileHandle h;
  std::vector<std::u16string> programs;
  {
    const HeldFile shown(At("shown.xls"), HeldFile::Mode::kRead);
    EXPECT_EQ(FileCheckWriteAccess(Path("shown.xls")), kErrorInUse);
    // It can still be read as the converter reads its input.
    ASSERT_EQ(FileOpen(Path("shown.xls"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0, 0,
                       h),
              0u);
    EXPECT_EQ(FileClose(h), 0u);
    WriteBytes(At("new.xls"), "new");
    EXPECT_EQ(RenameFile(Path("new.xls"), Path("shown.xls")), kErrorInUse);
    EXPECT_EQ(ReadBytes(At("shown.xls")), "old");

    const HeldFile written(At("written.csv"), HeldFile::Mode::kWrite);
    EXPECT_EQ(FileOpen(Path("written.csv"), kFileAccessRead, kFileOpenExisting, kFileShareRead, 0,
                       0, h),
              kErrorInUse);
    EXPECT_EQ(FileCheckWriteAccess(Path("written.csv")), kErrorInUse);

    const HeldFile kept(At("kept.xls"), HeldFile::Mode::kKeep);
    ASSERT_EQ(FileOpen(Path("kept.xls"), kFileAccessWrite, kFileOpenExisting,
                       kFileShareRead | kFileShareWrite, 0, 0, h),
              0u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(FileCheckWriteAccess(Path("kept.xls")), kErrorInUse);
    WriteBytes(At("new2.xls"), "new");
    EXPECT_EQ(RenameFile(Path("new2.xls"), Path("kept.xls")), kErrorInUse);

    programs = ProgramsHoldingFile(Path("shown.xls"));
  }
  // Let go, the files are free again.
  EXPECT_EQ(FileCheckWriteAccess(Path("shown.xls")), 0u);
  EXPECT_EQ(RenameFile(Path("new.xls"), Path("shown.xls")), 0u);
  EXPECT_EQ(RenameFile(Path("new2.xls"), Path("kept.xls")), 0u);

  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8's Restart Manager names no program that holds a file (RmGetList "
                    "answers with none)";
  }
  ASSERT_EQ(programs.size(), 1u);
  std::wstring name(programs[0].begin(), programs[0].end());
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  EXPECT_NE(name.find(L"ruvo_port_file_holder"), std::wstring::npos);
}

}  // namespace
}  // namespace Ruvo::port
