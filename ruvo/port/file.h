// Files of the operating system: open, read, write, seek, size, flush and close by handle, what
// kind of file a name or handle is, plus the whole-file calls for replacing a file safely (may the
// caller write the target; a new file beside it that gets its name only once complete, or one with
// a temporary name; permissions like the target's; rename, remove; flushing a directory; removing
// the temporary files of writers that were killed). Used by the library's system file, its safe
// save and the conversion driver.
//
// Paths are UTF-16 and pass through EncodeOsString (text.h), so every name DecodeOsString produced
// opens the file it came from. Nothing here throws: each call returns the system error number of
// the failure, 0 on success, and the exception family above turns that into text. The failures a
// contract names are the constants of error.h. An empty path names no file: a call that looks one
// up fails with kErrorNotFound (TempPathBeside and RemoveAbandonedTemporaries, which need a name to
// build on, with kErrorInvalidParameter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/port/error.h"

namespace Ruvo::port {

// What an open may do with the file: a combination.
inline constexpr uint32_t kFileAccessRead = 0x80000000;
inline constexpr uint32_t kFileAccessWrite = 0x40000000;

// What an open does with an existing or a missing file: one of these.
inline constexpr uint32_t kFileCreateNew = 1;         // create; fail if it exists
inline constexpr uint32_t kFileCreateAlways = 2;      // create, or truncate an existing file
inline constexpr uint32_t kFileOpenExisting = 3;      // open; fail if it does not exist
inline constexpr uint32_t kFileOpenAlways = 4;        // open, or create if it does not exist
inline constexpr uint32_t kFileTruncateExisting = 5;  // open and truncate; needs write access

// What others may do with the file while it is open: a combination, or 0 for nothing.
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kFileShareDelete = 4;

// The attributes of a new file, and hints on how the file will be used.
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileFlagSequentialScan = 0x08000000;  // read from start to end

// An open file of the system, as the backend identifies it.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFileHandle = -1;  // all bits set

// Opens or creates the file at path. access is a combination of kFileAccessRead and
// kFileAccessWrite, disposition one of kFileCreateNew ... kFileTruncateExisting, share a
// combination of kFileShare*, attributes kFileAttributeNormal or 0, flags kFileFlagSequentialScan
// or 0; a backend may take share, attributes and flags as hints only. An unknown disposition, or
// truncating without write access, fails with kErrorInvalidParameter; so does a path holding a NUL
// unit. A directory cannot be opened (kErrorIsDirectory). Where the system has share modes, an
// open that another program's open forbids fails with kErrorInUse. The open itself never waits: a
// pipe without a writer opens for reading at once (and reads as ended), one without a reader fails
// to open for writing. Sets handle to the new handle, or to kInvalidFileHandle on failure.
[[nodiscard]] uint32_t FileOpen(std::u16string_view path, uint32_t access, uint32_t disposition,
                                uint32_t share, uint32_t attributes, uint32_t flags,
                                FileHandle& handle);

// Reads at most count bytes at the current position into buffer; done is the number read, 0 at
// the end of the file. done is 0 on failure.
[[nodiscard]] uint32_t FileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t& done);

// Writes count bytes at the current position: the system may take part of them per call (a nearly
// full disk, the file size limit), so the writing goes on until all are written or a call fails,
// and that failure is returned. done is the number written, also on failure. A pipe whose reader
// has gone gives kErrorBrokenPipe and a file over the size limit gives its error number: neither
// ends the process.
[[nodiscard]] uint32_t FileWrite(FileHandle handle, const void* buffer, uint32_t count,
                                 uint32_t& done);

// Where a seek offset counts from.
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

// Makes failed writes of the calling thread done by other means (C stdio) fail with an error
// number while it exists, instead of ending the process: a write to a pipe whose reader has gone
// fails with kErrorBrokenPipe and a write over the file size limit with its error number. A
// backend whose writes never end the process has nothing to do here. The process-wide handling of
// such failures is not changed; create and destroy the guard on the same thread. Guards nest:
// FileWrite sets up one of its own for each call, which a thread that writes much spares by
// holding one while it writes.
class WriteFailureGuard {
 public:
  WriteFailureGuard();
  ~WriteFailureGuard();
  WriteFailureGuard(const WriteFailureGuard&) = delete;
  WriteFailureGuard& operator=(const WriteFailureGuard&) = delete;

 private:
  uint32_t state_[2] = {};  // the backend's record of what to put back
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
// Who may do what with a file, and what else a file that replaces it keeps of it, in the backend's
// own terms (POSIX: the permission bits, owner and group; Windows: the attributes and the creation
// time, the security descriptor being read from the file itself), kept to give another file the
// same with FileCopyPermissions. The library does not look inside.
struct FilePermissions {
  uint32_t values[3] = {};
};
// What the system tells of a file. Files and directories have every field. Of the rest:
//   POSIX tells everything of pipes, sockets and devices too: their identity (both ends of one
//   pipe are one file), their size (0 for a pipe, whatever it holds), their permissions and their
//   time of change.
//   Windows tells only the kind: kPipe for pipes (sockets among them), kCharacterDevice for
//   consoles, NUL and serial ports; every other field stays 0, so such a file has no identity.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  FilePermissions permissions;
  // Two names reach one file exactly when both numbers are equal and file_id is not 0 (0: the
  // system told no identity, and the file is the same as no other).
  uint64_t device = 0;
  uint64_t file_id = 0;
  int64_t size = 0;
  int64_t modified = 0;  // the last change of the data, in nanoseconds since 1970
};

// True when both facts describe one file, which facts without an identity never do.
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.file_id != 0 && a.device == b.device && a.file_id == b.file_id;
}

// The facts of the file path names, following links; kErrorNotFound when there is none,
// kErrorNameTooLong for a name longer than the file system takes.
[[nodiscard]] uint32_t FileInfoAt(std::u16string_view path, FileInfo& info);
// The facts of an open file.
[[nodiscard]] uint32_t FileInfoOf(FileHandle handle, FileInfo& info);

// 0 when the caller may write the existing file at path (following links), else the reason it may
// not (no permission, a read-only file system, an immutable file): never 0 where an open for
// writing by this process would be refused. A directory, writable or not, gives kErrorIsDirectory;
// a missing file kErrorNotFound. A read-only file gives kErrorAccessDenied to whoever the system
// keeps from writing it:
//   POSIX decides as an open does, for the effective user and group, so the administrator may
//   write any file a writable file system holds, one of mode 0444 too.
//   Windows: the read-only attribute stops everyone, administrators too; the access list and the
//   share modes of other programs' opens decide the rest, as an open does. kErrorInUse when
//   another program holds the file open so that it could be neither written nor replaced (a
//   spreadsheet program shows it).
[[nodiscard]] uint32_t FileCheckWriteAccess(std::u16string_view path);

// Who may open a new file of FileCreateUnnamed or FileCreateTemporary.
//   kUsual, what any new file gets: POSIX the mode 0666 less the umask; Windows the access list
//   its folder passes on (the process's default one where the folder passes none).
//   kOwnerOnly, the owner alone, until FileCopyPermissions gives it others: POSIX the mode 0600
//   (the administrator, whom modes do not stop, may still read it); Windows a protected access
//   list (nothing of the folder's reaches it) with one entry, full control for the user the
//   process runs as: administrators and the system's own account are kept out too, save through
//   their privileges (taking the file over, reading it as a backup).
enum class NewFileAccess : uint32_t {
  kUsual,
  kOwnerOnly,
};

// A file that gets its name only once it is complete, so that nothing is left behind when the
// process ends before FileAssignName names it. Optional: kErrorNotSupported where the file system
// or the platform has no such files, and the caller takes a temporary name instead. Opens the new,
// empty file for writing in the directory dir; it is locked as FileCreateTemporary's are.
[[nodiscard]] uint32_t FileCreateUnnamed(std::u16string_view dir, NewFileAccess access,
                                         FileHandle& handle);

// Gives an open file of FileCreateUnnamed the name path (also a second name beside a first);
// kErrorAlreadyExists when the name is taken.
[[nodiscard]] uint32_t FileAssignName(FileHandle handle, std::u16string_view path);

// Creates path as a new, empty file for writing, held by a lock until the handle is closed, so that
// RemoveAbandonedTemporaries leaves it alone while its writer lives. kErrorAlreadyExists when the
// name is taken (or was, a moment ago, by an abandoned file being removed): try another.
[[nodiscard]] uint32_t FileCreateTemporary(std::u16string_view path, NewFileAccess access,
                                           FileHandle& handle);

// Gives the open file of FileCreateUnnamed or FileCreateTemporary what a file that replaces the
// file at like_path keeps of it, like being that file's facts: its permissions, those that the
// caller may give (a part the caller may not set, another owner, is kept as it is, without
// failing), and what else the platform keeps of a replaced file. POSIX: the permission bits, the
// owner and the group of like. Windows, as its own replacing of a file keeps them: the file's
// security descriptor (owner, group, and the access list with its protection and inheritance
// flags), read from like_path, and like's attributes (read-only, hidden, system, not content
// indexed; the archive bit stays as the system set it on the new file) and creation time. A file
// that replaces another thereby keeps what the replaced one allowed.
[[nodiscard]] uint32_t FileCopyPermissions(FileHandle handle, std::u16string_view like_path,
                                           const FileInfo& like);

// A path beside target for a temporary file: the directory of target, then its name followed by
// ".~" and eight random letters, the name cut short (at a character boundary) where the whole
// would pass the longest name a file system takes: POSIX 255 bytes in the system's encoding of
// names (UTF-8, a character never cut), Windows 255 UTF-16 units (a surrogate pair never cut).
// The name is not created. A target without a name (empty, or ending in a separator) fails with
// kErrorInvalidParameter.
[[nodiscard]] uint32_t TempPathBeside(std::u16string_view target, std::u16string& temp);

// Removes the files beside target that TempPathBeside(target) could have named and that no open
// file holds locked: the temporary files of writers that ended without removing them (killed
// outright). A file that cannot be opened for reading, that is not a regular file or that a live
// writer holds is left alone. Returns 0, or the error that kept the directory from being read
// (kErrorInvalidParameter for a target without a name, as TempPathBeside).
[[nodiscard]] uint32_t RemoveAbandonedTemporaries(std::u16string_view target);

// A C stream for binary writing whose bytes go to write(context, bytes, size), which writes them
// all or returns the error number of the failure (the stream's write then fails with it and sets
// the C library's error number to it). Closing the stream touches nothing but the stream. Null on
// failure (the last error number says why). Optional: kErrorNotSupported where the C library has
// no streams over the caller's functions, and the caller takes OpenHandleStream instead.
using StreamWriteFunction = uint32_t (*)(void* context, const void* bytes, size_t size);
std::FILE* OpenFunctionStream(void* context, StreamWriteFunction write);

// A C stream for binary writing at the current position of the open file, over a second handle of
// it: closing the stream closes that handle only, and handle stays open. The stream's bytes reach
// the file by the C library's own writes; a failed one sets the C library's error number, which
// ErrorNumberOfCLibrary turns into the system's. Null on failure (the last error number says why).
std::FILE* OpenHandleStream(FileHandle handle);

// Renames from to to, replacing a file that has the name to. Where the system has share modes,
// kErrorInUse when another program holds that file open so that it cannot be replaced. Windows
// writes the change through to the device before it returns (see FlushDirectory).
[[nodiscard]] uint32_t RenameFile(std::u16string_view from, std::u16string_view to);

// The names of the programs that hold the file at path open, as the system can tell them (Windows:
// its Restart Manager, the program's own name, else its executable's), each once and this process
// left out. Empty where the platform cannot tell (POSIX) or the system does not say.
std::vector<std::u16string> ProgramsHoldingFile(std::u16string_view path);

// Makes a rename inside the directory survive a power cut, once RenameFile has returned:
//   POSIX pushes the directory's entries to the device (fsync of the directory).
//   Windows has no call that flushes a folder's entries; RenameFile writes its change through
//   itself (MOVEFILE_WRITE_THROUGH), so here only dir is checked.
// On both, a missing directory fails with kErrorNotFound and a file with kErrorNotDirectory.
[[nodiscard]] uint32_t FlushDirectory(std::u16string_view dir);

// Removes the file (not a directory) at path.
[[nodiscard]] uint32_t RemoveFile(std::u16string_view path);

}  // namespace Ruvo::port
