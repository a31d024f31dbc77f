// Files on Win32. The kFile* values are the Win32 ones and pass through unchanged; every path goes
// to the system as win32::SystemPath gives it. Windows has no file that gets its name only once
// complete (FileCreateUnnamed answers kErrorNotSupported).
//
// A file that replaces another keeps what ReplaceFileW would keep of it, copied onto the open new
// file before the rename (ReplaceFileW itself wants the new file closed, which would drop its
// writer's lock): the security descriptor, the attributes a user or a program gives a file, and
// the creation time. Until then a new file made for its owner alone has an access list of its own
// that lets in nobody else.
//
// A temporary file of the safe save is shared for deletion, so that it can be renamed and removed
// (also by the interrupt cleanup) while its writer holds it. Its writer's lock is a byte-range lock
// far past any data (Windows' locks are mandatory, so none may cover the data itself), held until
// the handle is closed; RemoveAbandonedTemporaries removes only files whose lock it can take.
#include "ruvo/port/file.h"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <restartmanager.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "ruvo/port/path.h"
#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

HANDLE Native(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The attributes a file that replaces another takes from it. The archive bit is the system's: it
// marks the new content for backups.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool IsDirectoryPath(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t UnixNanoseconds(const FILETIME& time) {
  const int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;  // 100 ns units
  return (ticks - kTicksFrom1601To1970) * 100;
}

// The last path component of a name: after the last separator or drive colon.
size_t NameStart(std::u16string_view path) {
  const size_t end = path.find_last_of(kPathDirEnds);
  return end == std::u16string_view::npos ? 0 : end + 1;
}

constexpr std::u16string_view kTempMark = u".~";
constexpr size_t kRandomLetters = 8;
constexpr size_t kLongestName = 255;  // UTF-16 units in one component (NTFS, FAT32)
constexpr char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// target's folder and name followed by the mark, the name cut at a character boundary so that the
// whole name with its random letters fits.
uint32_t TempPrefixBeside(std::u16string_view target, std::u16string& prefix, size_t& name_start) {
  name_start = NameStart(target);
  std::u16string_view name = target.substr(name_start);
  if (name.empty()) return kErrorInvalidParameter;
  const size_t room = kLongestName - kTempMark.size() - kRandomLetters;
  if (name.size() > room) {
    size_t cut = room;
    if (name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;  // keep a surrogate pair whole
    name = name.substr(0, cut);
  }
  prefix.assign(target.substr(0, name_start)).append(name).append(kTempMark);
  return 0;
}

// The range the writer of a temporary file locks.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockLength = 1;

bool LockTemporary(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockLength, 0, &at) != FALSE;
}

// Removes path when no writer holds its lock.
void RemoveIfAbandoned(const std::u16string& path) {
  std::wstring wide;
  if (win32::SystemPath(path, wide) != 0) return;
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION facts;
  if (::GetFileInformationByHandle(file, &facts) &&
      (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      LockTemporary(file, 0)) {
    // Removed through the handle that holds the lock, so that it is the file that was checked.
    FILE_DISPOSITION_INFO remove{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
  }
  ::CloseHandle(file);
}

// Windows matches names without regard to case, as the file systems do: NAME.XLS.~abcdefgh is a
// temporary file of name.xls.
bool IsTempName(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() != prefix.size() + kRandomLetters ||
      ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(name.data()),
                             static_cast<int>(prefix.size()),
                             reinterpret_cast<const wchar_t*>(prefix.data()),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  for (char16_t c : name.substr(prefix.size())) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

// Whether another program holds the existing file at path open so that it cannot be removed, which
// replacing it needs: an open for removal alone fails for sharing.
bool HeldAgainstRemoval(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The user the process runs as, a TOKEN_USER.
bool ProcessUser(std::vector<char>& user) {
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  user.resize(size);
  const bool ok = size != 0 && ::GetTokenInformation(token, ::TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  return ok;
}

// A security descriptor whose access list lets the process's user alone in, protected from what
// the folder passes on. Its parts live in the object.
class OwnerOnlyDescriptor {
 public:
  bool Make() {
    if (!ProcessUser(user_)) return false;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    const PACL acl = reinterpret_cast<PACL>(acl_.data());
    return ::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
           ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_DESCRIPTOR* Get() { return &descriptor_; }

 private:
  std::vector<char> user_;
  std::vector<char> acl_;
  SECURITY_DESCRIPTOR descriptor_;
};

// The open file takes the security descriptor of the file at path: its owner where the user may
// give it, its group where the user may, and its access list with the list's flags. A file system
// without security descriptors (FAT) has nothing to copy.
uint32_t CopySecurity(HANDLE file, const std::wstring& path) {
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  std::vector<char> descriptor(512);
  DWORD size = 0;
  while (!::GetFileSecurityW(path.c_str(), kParts, descriptor.data(),
                             static_cast<DWORD>(descriptor.size()), &size)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return 0;
    if (error != ERROR_INSUFFICIENT_BUFFER || size <= descriptor.size()) return error;
    descriptor.resize(size);
  }
  // Another owner needs a privilege, and another group may too: without them the new file keeps
  // its own.
  const SECURITY_INFORMATION attempts[] = {
      kParts, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION};
  for (const SECURITY_INFORMATION parts : attempts) {
    if (::SetKernelObjectSecurity(file, parts, descriptor.data())) return 0;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? 0 : error;
}

}  // namespace

uint32_t FileOpen(std::u16string_view path, uint32_t access, uint32_t disposition, uint32_t share,
                  uint32_t attributes, uint32_t flags, FileHandle& handle) {
  handle = kInvalidFileHandle;
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
  if (disposition < kFileCreateNew || disposition > kFileTruncateExisting ||
      (disposition == kFileTruncateExisting && (access & kFileAccessWrite) == 0)) {
    return kErrorInvalidParameter;
  }
  const HANDLE file = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                    attributes | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const uint32_t error = win32::LastError();
    return error == ERROR_ACCESS_DENIED && IsDirectoryPath(wide) ? kErrorIsDirectory : error;
  }
  handle = reinterpret_cast<FileHandle>(file);
  return 0;
}

uint32_t FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t& done) {
  DWORD got = 0;
  done = 0;
  if (!::ReadFile(Native(handle), buffer, count, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has gone has ended.
    return error == ERROR_BROKEN_PIPE ? 0 : error;
  }
  done = got;
  return 0;
}

uint32_t FileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  const char* at = static_cast<const char*>(buffer);
  while (done < count) {
    DWORD wrote = 0;
    if (!::WriteFile(Native(handle), at + done, count - done, &wrote, nullptr)) {
      const DWORD error = ::GetLastError();
      // Windows says "the pipe is being closed" for a pipe whose reader has gone.
      return error == ERROR_NO_DATA ? kErrorBrokenPipe : error;
    }
    if (wrote == 0) return ERROR_WRITE_FAULT;
    done += wrote;
  }
  return 0;
}

uint32_t FileSeek(FileHandle handle, int64_t offset, SeekMethod method, int64_t& position) {
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(Native(handle), distance, &now, static_cast<DWORD>(method))) {
    return ::GetLastError();
  }
  position = now.QuadPart;
  return 0;
}

uint32_t FilePosition(FileHandle handle, int64_t& position) {
  return FileSeek(handle, 0, SeekMethod::kCurrent, position);
}

uint32_t FileSize(FileHandle handle, int64_t& size) {
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(Native(handle), &value)) return ::GetLastError();
  size = value.QuadPart;
  return 0;
}

uint32_t FileFlush(FileHandle handle) {
  if (::FlushFileBuffers(Native(handle))) return 0;
  const DWORD error = ::GetLastError();
  // Pipes and consoles hold nothing to push; anything else that cannot be flushed, an invalid
  // handle among them, is a failure.
  const DWORD type = ::GetFileType(Native(handle));
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR ? 0 : error;
}

uint32_t FileClose(FileHandle handle) {
  if (handle == kInvalidFileHandle) return 0;
  return ::CloseHandle(Native(handle)) ? 0 : ::GetLastError();
}

// Writes never end a Windows process: nothing to guard.
WriteFailureGuard::WriteFailureGuard() {}
WriteFailureGuard::~WriteFailureGuard() {}

uint32_t FileInfoOf(FileHandle handle, FileInfo& info) {
  // Pipes and character devices have no identity, size or times the system tells (it refuses
  // GetFileInformationByHandle for them): their kind alone is filled in.
  info = FileInfo{};
  const DWORD type = ::GetFileType(Native(handle));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return ::GetLastError();
  if (type == FILE_TYPE_PIPE) {
    info.kind = FileKind::kPipe;
    return 0;
  }
  if (type == FILE_TYPE_CHAR) {
    info.kind = FileKind::kCharacterDevice;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION facts;
  if (!::GetFileInformationByHandle(Native(handle), &facts)) return ::GetLastError();
  info.kind = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                                                                        : FileKind::kRegular;
  info.permissions.values[0] = facts.dwFileAttributes & kKeptAttributes;
  info.permissions.values[1] = facts.ftCreationTime.dwLowDateTime;
  info.permissions.values[2] = facts.ftCreationTime.dwHighDateTime;
  info.device = facts.dwVolumeSerialNumber;
  info.file_id = (static_cast<uint64_t>(facts.nFileIndexHigh) << 32) | facts.nFileIndexLow;
  info.size = static_cast<int64_t>((static_cast<uint64_t>(facts.nFileSizeHigh) << 32) |
                                   facts.nFileSizeLow);
  info.modified = UnixNanoseconds(facts.ftLastWriteTime);
  return 0;
}

uint32_t FileInfoAt(std::u16string_view path, FileInfo& info) {
  info = FileInfo{};
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
  // Backup semantics open folders too; no access beyond the attributes is asked for.
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastError();
  const uint32_t error = FileInfoOf(reinterpret_cast<FileHandle>(file), info);
  ::CloseHandle(file);
  return error;
}

uint32_t FileCheckWriteAccess(std::u16string_view path) {
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  // A folder is no file to write; its read-only attribute says nothing of its entries.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kErrorIsDirectory;
  // The attribute stops every writer, administrators too; Wine keeps it as permission bits, which
  // it would let an administrator pass.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return kErrorAccessDenied;
  // The system decides: an open for writing that changes nothing.
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastError();
  ::CloseHandle(file);
  // Writing is allowed; replacing also needs the file removed, which a program that shares it for
  // writing alone forbids.
  return HeldAgainstRemoval(wide) ? kErrorInUse : 0;
}

uint32_t FileCreateUnnamed(std::u16string_view, NewFileAccess, FileHandle& handle) {
  handle = kInvalidFileHandle;
  return kErrorNotSupported;
}

uint32_t FileAssignName(FileHandle, std::u16string_view) { return kErrorNotSupported; }

uint32_t FileCreateTemporary(std::u16string_view path, NewFileAccess access, FileHandle& handle) {
  handle = kInvalidFileHandle;
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
  // The owner may change the access list of the file it makes; its own list lets it give the file
  // another owner too, where the user may.
  DWORD rights = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
  OwnerOnlyDescriptor owner_only;
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (access == NewFileAccess::kOwnerOnly) {
    if (!owner_only.Make()) return ::GetLastError();
    security.lpSecurityDescriptor = owner_only.Get();
    rights |= WRITE_OWNER;
  }
  const HANDLE file = ::CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastError();
  handle = reinterpret_cast<FileHandle>(file);
  if (!LockTemporary(Native(handle), LOCKFILE_EXCLUSIVE_LOCK)) {
    const DWORD error = ::GetLastError();
    FILE_DISPOSITION_INFO remove{TRUE};
    ::SetFileInformationByHandle(Native(handle), FileDispositionInfo, &remove, sizeof remove);
    FileClose(std::exchange(handle, kInvalidFileHandle));
    // An abandoned file of that name being removed holds the lock a moment: take another name.
    return error == ERROR_LOCK_VIOLATION ? kErrorAlreadyExists : error;
  }
  return 0;
}

uint32_t FileCopyPermissions(FileHandle handle, std::u16string_view like_path,
                             const FileInfo& like) {
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(like_path, wide)) return error;
  if (const uint32_t error = CopySecurity(Native(handle), wide)) return error;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(Native(handle), FileBasicInfo, &basic, sizeof basic)) {
    return ::GetLastError();
  }
  basic.FileAttributes =
      (basic.FileAttributes & ~kKeptAttributes) | (like.permissions.values[0] & kKeptAttributes);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times are left as they are.
  basic.CreationTime.QuadPart =
      (static_cast<LONGLONG>(like.permissions.values[2]) << 32) | like.permissions.values[1];
  basic.LastAccessTime.QuadPart = basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  return ::SetFileInformationByHandle(Native(handle), FileBasicInfo, &basic, sizeof basic)
             ? 0
             : ::GetLastError();
}

uint32_t TempPathBeside(std::u16string_view target, std::u16string& temp) {
  constexpr unsigned kLetterCount = sizeof kLetters / sizeof kLetters[0] - 1;
  size_t name_start;
  if (uint32_t error = TempPrefixBeside(target, temp, name_start)) return error;
  unsigned char noise[kRandomLetters];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, noise, sizeof noise,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return ERROR_GEN_FAILURE;
  }
  for (unsigned char b : noise) temp += kLetters[b % kLetterCount];
  return 0;
}

uint32_t RemoveAbandonedTemporaries(std::u16string_view target) {
  std::u16string prefix;
  size_t name_start;
  if (uint32_t error = TempPrefixBeside(target, prefix, name_start)) return error;
  const std::u16string dir = prefix.substr(0, name_start);
  const std::u16string_view name_prefix = std::u16string_view(prefix).substr(name_start);
  std::wstring pattern;
  if (const uint32_t error = win32::SystemPath(dir + u"*", pattern)) return error;
  WIN32_FIND_DATAW entry;
  const HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return win32::LastError();
  std::vector<std::u16string> abandoned;
  do {
    const std::u16string name = win32::FromWide(entry.cFileName, std::wcslen(entry.cFileName));
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        IsTempName(name, name_prefix)) {
      abandoned.push_back(dir + name);
    }
  } while (::FindNextFileW(listing, &entry));
  const DWORD error = ::GetLastError();
  ::FindClose(listing);
  for (const std::u16string& path : abandoned) RemoveIfAbandoned(path);
  return error == ERROR_NO_MORE_FILES ? 0 : error;
}

// The C runtime here has no stream over functions of the caller's (no fopencookie, no funopen).
std::FILE* OpenFunctionStream(void*, StreamWriteFunction) {
  ::SetLastError(kErrorNotSupported);
  return nullptr;
}

std::FILE* OpenHandleStream(FileHandle handle) {
  const HANDLE process = ::GetCurrentProcess();
  HANDLE second;
  if (!::DuplicateHandle(process, Native(handle), process, &second, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  // The runtime's descriptor owns the second handle from here: closing it closes that handle.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(second), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    ::CloseHandle(second);
    ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    ::SetLastError(ErrorNumberOfCLibrary(ENOMEM));
  }
  return stream;
}

uint32_t RenameFile(std::u16string_view from, std::u16string_view to) {
  std::wstring wide_from, wide_to;
  if (const uint32_t error = win32::SystemPath(from, wide_from)) return error;
  if (const uint32_t error = win32::SystemPath(to, wide_to)) return error;
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const uint32_t error = win32::LastError();
  // The system calls a file held open against its removal "access denied".
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
      HeldAgainstRemoval(wide_to)) {
    return kErrorInUse;
  }
  return error;
}

uint32_t FlushDirectory(std::u16string_view dir) {
  // MoveFileExW's write-through already put the rename on the device; the folder need only exist.
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(dir, wide)) return error;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : kErrorNotDirectory;
}

uint32_t RemoveFile(std::u16string_view path) {
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
  if (::DeleteFileW(wide.c_str())) return 0;
  const uint32_t error = win32::LastError();
  return error == ERROR_ACCESS_DENIED && IsDirectoryPath(wide) ? kErrorIsDirectory : error;
}

namespace {

// The Restart Manager's calls, found at run time in the system's own folder only.
using RmStartSessionCall = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RmRegisterResourcesCall = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*,
                                               UINT, LPCWSTR*);
using RmGetListCall = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using RmEndSessionCall = DWORD(WINAPI*)(DWORD);

// The file name of the program a process runs; empty when the process cannot be asked.
std::u16string ExecutableName(DWORD process_id) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const bool found = ::QueryFullProcessImageNameW(process, 0, path.data(), &size);
  ::CloseHandle(process);
  if (!found) return {};
  path.resize(size);
  const size_t slash = path.find_last_of(L"\\/");
  return win32::FromWide(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// The programs of a Restart Manager session that has the file registered.
std::vector<std::u16string> ProgramsOfSession(DWORD session, RmGetListCall get_list) {
  std::vector<RM_PROCESS_INFO> found;
  UINT needed = 0, count = 0;
  DWORD reasons = 0;
  DWORD error = ERROR_MORE_DATA;
  // The list may grow between the calls that size it and fill it.
  for (int attempt = 0; attempt < 4 && error == ERROR_MORE_DATA; ++attempt) {
    found.resize(needed);
    count = needed;
    error = get_list(session, &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
  }
  std::vector<std::u16string> names;
  if (error != ERROR_SUCCESS) return names;
  found.resize(std::min<size_t>(count, found.size()));
  for (const RM_PROCESS_INFO& program : found) {
    if (program.Process.dwProcessId == ::GetCurrentProcessId()) continue;
    std::u16string name = win32::FromWide(program.strAppName, std::wcslen(program.strAppName));
    if (name.empty()) name = ExecutableName(program.Process.dwProcessId);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace

std::vector<std::u16string> ProgramsHoldingFile(std::u16string_view path) {
  std::wstring wide;
  if (win32::SystemPath(path, wide) != 0) return {};
  // The Restart Manager takes whole paths.
  std::u16string full;
  if (FullPath(win32::FromWide(wide), full) != 0 || !win32::ToWide(full, wide)) return {};
  const HMODULE library = ::LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return {};
  const auto start = reinterpret_cast<RmStartSessionCall>(
      reinterpret_cast<void*>(::GetProcAddress(library, "RmStartSession")));
  const auto register_resources = reinterpret_cast<RmRegisterResourcesCall>(
      reinterpret_cast<void*>(::GetProcAddress(library, "RmRegisterResources")));
  const auto get_list = reinterpret_cast<RmGetListCall>(
      reinterpret_cast<void*>(::GetProcAddress(library, "RmGetList")));
  const auto end = reinterpret_cast<RmEndSessionCall>(
      reinterpret_cast<void*>(::GetProcAddress(library, "RmEndSession")));
  std::vector<std::u16string> names;
  DWORD session;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (start != nullptr && register_resources != nullptr && get_list != nullptr && end != nullptr &&
      start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[] = {wide.c_str()};
    if (register_resources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      names = ProgramsOfSession(session, get_list);
    }
    end(session);
  }
  ::FreeLibrary(library);
  return names;
}

}  // namespace Ruvo::port
