// Files of the operating system: open, read, write, seek, size, flush and close by handle, what
// kind of file a name or handle is, plus the whole-file calls for replacing a file safely (may the
// caller write the target; a new file without a name, or with a temporary one, beside it;
// permissions like the target's; link, rename, remove; flushing a directory; removing the
// temporary files of writers that were killed). Used by the library's system file, its safe save
// and the conversion driver.
//
// Paths are UTF-16 and pass through EncodeOsString (text.h), so every name DecodeOsString produced
// opens the file it came from. Nothing here throws: each call returns the system error number of
// the failure (errno on POSIX), 0 on success, and the exception family above turns that into text.
//
// The access, disposition, share and flag values keep their Win32 names and numbers because they
// are the library's own API. A Windows backend source therefore includes this header before
// <windows.h>, whose macros of the same names would otherwise replace these declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Ruvo {

// Desired access.
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;

// Creation disposition.
constexpr uint32_t CREATE_NEW = 1;         // create; fail if it exists
constexpr uint32_t CREATE_ALWAYS = 2;      // create, or truncate an existing file
constexpr uint32_t OPEN_EXISTING = 3;      // open; fail if it does not exist
constexpr uint32_t OPEN_ALWAYS = 4;        // open, or create if it does not exist
constexpr uint32_t TRUNCATE_EXISTING = 5;  // open and truncate; needs GENERIC_WRITE

// Share mode.
constexpr uint32_t FILE_SHARE_READ = 1;
constexpr uint32_t FILE_SHARE_WRITE = 2;
constexpr uint32_t FILE_SHARE_DELETE = 4;

// Attributes and flags.
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;

}  // namespace Ruvo

namespace Ruvo::port {

// An open file of the system (a descriptor on POSIX, a HANDLE on Windows).
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;  // all bits set, like INVALID_HANDLE_VALUE

// Error numbers the library tests results against. Defined by the backend.
extern const uint32_t kErrorBrokenPipe;     // write to a pipe nobody reads (ERROR_BROKEN_PIPE)
extern const uint32_t kErrorAlreadyExists;  // the name is taken (ERROR_ALREADY_EXISTS)
extern const uint32_t kErrorNotFound;       // no such file (ERROR_FILE_NOT_FOUND)
extern const uint32_t kErrorIsDirectory;    // a directory where a file is needed (ERROR_DIRECTORY)
// The file system cannot do what was asked (ERROR_NOT_SUPPORTED): FileOpenUnnamed's answer where
// files without a name cannot be made, and the safe save's for a target it never replaces.
extern const uint32_t kErrorNotSupported;
// A message-mode pipe delivered part of a message (ERROR_MORE_DATA). POSIX has no such pipes, so
// there it is a number no call ever returns.
extern const uint32_t kErrorMoreData;

// Opens or creates the file at path. access is a combination of GENERIC_READ and GENERIC_WRITE,
// disposition one of CREATE_NEW ... TRUNCATE_EXISTING, share a combination of FILE_SHARE_*,
// attributes and flags as for CreateFileW. A directory cannot be opened. Like CreateFileW, the open
// itself never waits: a pipe without a writer opens for reading at once (and reads as ended), one
// without a reader fails to open for writing. Sets handle to the new handle, or to
// kInvalidFileHandle on failure.
[[nodiscard]] uint32_t FileOpen(std::u16string_view path, uint32_t access, uint32_t disposition,
                                uint32_t share, uint32_t attributes, uint32_t flags,
                                FileHandle& handle);

// Reads at most count bytes at the current position into buffer; done is the number read, 0 at
// the end of the file. done is 0 on failure.
[[nodiscard]] uint32_t FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t& done);

// Writes count bytes at the current position, like WriteFile on a file: the system may take part
// of them per call (a nearly full disk, the file size limit), so the writing goes on until all are
// written or a call fails, and that failure is returned. done is the number written, also on
// failure. A pipe whose reader has gone gives kErrorBrokenPipe and a file over the size limit
// gives its error number: neither ends the process.
[[nodiscard]] uint32_t FileWrite(FileHandle handle, const void* buffer, uint32_t count,
                                 uint32_t& done);

// Where a seek offset counts from (the numbers of FILE_BEGIN, FILE_CURRENT and FILE_END).
enum class SeekMethod : uint32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

// Moves the position; position is the new one from the start of the file. A position before the
// start fails and leaves the position where it was.
[[nodiscard]] uint32_t FileSeek(FileHandle handle, int64_t offset, SeekMethod method,
                                int64_t& position);
[[nodiscard]] uint32_t FilePosition(FileHandle handle, int64_t& position);
[[nodiscard]] uint32_t FileSize(FileHandle handle, int64_t& size);

// Pushes written data to the device. Succeeds on objects that have nothing to push (pipes).
[[nodiscard]] uint32_t FileFlush(FileHandle handle);

// Closes the handle; kInvalidFileHandle is ignored. The handle is gone even when this fails.
uint32_t FileClose(FileHandle handle);

// Keeps the calling thread alive through failed writes done by other means (C stdio) while it
// exists: a write to a pipe nobody reads fails with kErrorBrokenPipe and a write over the file size
// limit fails with its error number, instead of a signal ending the process. The process-wide
// signal handling is not changed; create and destroy the guard on the same thread.
class WriteSignalGuard {
 public:
  WriteSignalGuard();
  ~WriteSignalGuard();
  WriteSignalGuard(const WriteSignalGuard&) = delete;
  WriteSignalGuard& operator=(const WriteSignalGuard&) = delete;

 private:
  unsigned blocked_before_ = 0;  // per signal: the thread had it blocked already
  unsigned pending_before_ = 0;  // per signal: already waiting, so not caused by our writes
};

// What a file is: its kind, permissions, owner and identity.
enum class FileKind : uint32_t {
  kRegular,
  kDirectory,
  kPipe,
  kSocket,
  kCharacterDevice,
  kBlockDevice,
  kOther,
};
struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint32_t permissions = 0;  // the permission bits (07777 on POSIX)
  uint32_t owner = 0;        // the owning user and group; 0 where the platform has none
  uint32_t group = 0;
  // Two names reach one file exactly when both numbers are equal.
  uint64_t device = 0;
  uint64_t file_id = 0;
  int64_t size = 0;
  int64_t modified = 0;  // the last change of the data, in nanoseconds since 1970
};

// True when both facts describe one file.
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.file_id == b.file_id;
}

// The facts of the file path names, following links; kErrorNotFound when there is none.
[[nodiscard]] uint32_t FileInfoAt(std::u16string_view path, FileInfo& info);
// The facts of an open file.
[[nodiscard]] uint32_t FileInfoOf(FileHandle handle, FileInfo& info);

// 0 when the caller may write the existing file at path (following links), else the reason it may
// not (no permission, a read-only file system, an immutable file). Decided as the system decides an
// open for writing by this process, so the administrator may write any file a writable file
// system holds.
[[nodiscard]] uint32_t FileCheckWriteAccess(std::u16string_view path);

// Who may open a new file of FileOpenUnnamed or FileCreateTemporary.
enum class NewFileAccess : uint32_t {
  kUsual,      // what any new file gets: 0666 before the umask
  kOwnerOnly,  // the owner alone (0600 before the umask), until permissions are set
};

// Opens a new, empty file for writing in the directory dir that has no name yet, so that nothing
// is left behind when the process ends before FileLink names it. kErrorNotSupported where the file
// system (or the platform) cannot do this. The file is locked as FileCreateTemporary's are.
[[nodiscard]] uint32_t FileOpenUnnamed(std::u16string_view dir, NewFileAccess access,
                                       FileHandle& handle);

// Creates path as a new, empty file for writing, held by a lock until the handle is closed, so that
// RemoveAbandonedTemporaries leaves it alone while its writer lives. kErrorAlreadyExists when the
// name is taken (or was, a moment ago, by an abandoned file being removed): try another.
[[nodiscard]] uint32_t FileCreateTemporary(std::u16string_view path, NewFileAccess access,
                                           FileHandle& handle);

// Gives the open file the name path; fails with kErrorAlreadyExists when the name is taken.
[[nodiscard]] uint32_t FileLink(FileHandle handle, std::u16string_view path);

// Gives the open file like's permission bits, and its owner and group as far as the caller may
// set them (an owner or group that may not be given is kept as it is, without failing).
[[nodiscard]] uint32_t FileSetPermissions(FileHandle handle, const FileInfo& like);

// A path beside target for a temporary file: the directory of target, then its name followed by
// ".~" and eight random letters, the name cut short (at a character boundary) where the whole
// would pass the longest name a file system takes. The name is not created.
[[nodiscard]] uint32_t TempPathBeside(std::u16string_view target, std::u16string& temp);

// Removes the files beside target that TempPathBeside(target) could have named and that no open
// file holds locked: the temporary files of writers that ended without removing them (killed
// outright). A file that cannot be opened for reading, that is not a regular file or that a live
// writer holds is left alone. Returns 0, or the error that kept the directory from being read.
[[nodiscard]] uint32_t RemoveAbandonedTemporaries(std::u16string_view target);

// A C stream for binary writing whose bytes go to write(context, bytes, size), which writes them
// all or returns the error number of the failure (the stream's write then fails with it). Closing
// the stream touches nothing but the stream. Null on failure (the last error number says why).
using StreamWriteFunction = uint32_t (*)(void* context, const void* bytes, size_t size);
std::FILE* OpenFunctionStream(void* context, StreamWriteFunction write);

// Renames from to to, replacing a file that has the name to.
[[nodiscard]] uint32_t RenameFile(std::u16string_view from, std::u16string_view to);

// Pushes the directory's entries to the device, so that a rename inside it survives a power cut.
[[nodiscard]] uint32_t FlushDirectory(std::u16string_view dir);

// Removes the file (not a directory) at path.
[[nodiscard]] uint32_t RemoveFile(std::u16string_view path);

}  // namespace Ruvo::port
