// `CSafeSave`: writes a file in place of another so that the name always holds either the complete
// old content or the complete new one, and nothing else is left behind. The conversion driver
// saves its worksheets with it; any other file the library rewrites (settings) can too.
//
// A target that is a symbolic link stays one: the file it leads to is replaced, in its own
// directory. Only a regular file is replaced, and only one the user may write (the permission to
// replace it would come from the directory alone); a pipe, socket or device is never touched.
//
// The new content goes into a file beside the target: one without a name where the file system
// has them, so that not even a killed process leaves anything behind; otherwise one with a
// temporary name, which the interrupt cleanup (ruvo/port/interrupt_cleanup.h) removes when an
// interruption ends the program. A file replacing another has a temporary name for a moment too,
// before the rename. A process killed outright in that time leaves its temporary file behind; the
// next save of the same target removes it, as it removes every one whose writer is gone (the open
// file's lock tells).
//
// Commit puts the new file in place. One that replaces an existing file is made for its owner alone
// and then gets that file's permissions (and its owner and group as far as the user may give
// them; on Windows also what the system's own replacing keeps: the whole security descriptor, the
// attributes and the creation time), so that nobody reads a private file through it; its data is
// flushed to the device before it takes the name and the directory after, so that a power cut
// leaves the old file or the new one, never an empty one. A file that replaces nothing needs neither flush: losing it loses
// nothing that was there. It gets the usual 0666 before the umask from the start: it shows nobody
// what the finished file will not.
//
// Calls return 0 or the system's error number of the failure, never throw: each user words its own
// messages. All file-system calls go through a TFileSystem, which tests replace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ruvo/core/buffer.h"
#include "ruvo/io/file_system.h"

namespace Ruvo {

class CSafeSave {
 public:
  explicit CSafeSave(TFileSystem& file_system = DefaultFileSystem());
  // An open save that was not committed is abandoned.
  ~CSafeSave();
  CSafeSave(const CSafeSave&) = delete;
  CSafeSave& operator=(const CSafeSave&) = delete;

  // Starts the new file for target, or for the file target leads to when it is a link. Fails when
  // that is a directory (port::kErrorIsDirectory), something else that is not a regular file
  // (port::kErrorNotSupported), a file the user may not write, one that another program holds
  // open so that it cannot be replaced (port::kErrorInUse), or cannot be looked at (a name too
  // long, port::kErrorNameTooLong; no access to its directory), or when no file can be made beside
  // it (a read-only file system, no permission). Abandons a save still open.
  [[nodiscard]] uint32_t Open(const wbuffer& target);
  // Appends count bytes: all of them, or the error that stopped them.
  [[nodiscard]] uint32_t Write(const void* data, uint32_t count);
  // A C stream for binary writing whose bytes go through Write, for writers built on C stdio; a
  // failed Write fails the stream's write with its error number. Where the C library has no
  // streams over functions (port::OpenFunctionStream), the stream writes the new file directly and
  // its failures are the C library's (port::ErrorNumberOfCLibrary gives the system's number).
  // Closing the stream (the caller's part) does not end the save.
  [[nodiscard]] uint32_t OpenStream(std::FILE*& stream);
  // Puts the new file in place of the target (port::kErrorInUse when another program has opened
  // it meanwhile so that it cannot be replaced). On failure the save is abandoned and the target is
  // as it was, except after a failed flush of the directory or a failed close of a file that
  // replaced another (and was flushed), which are reported although the new file has the name.
  [[nodiscard]] uint32_t Commit();
  // Drops the new file; the target stays as it was.
  void Abandon();

  // The facts of the existing file that Open found to replace, or that it refused to replace for
  // not being a regular file; null when there was none.
  const port::FileInfo* Existing() const { return existing_ ? &*existing_ : nullptr; }

 private:
  // Gives the new file a temporary name beside the target: creates it with that name (create set)
  // or links the open unnamed file to it. The name is registered with the interrupt cleanup.
  uint32_t NameTemporary(bool create);
  void ForgetTemporary();
  // Who may open the new file before Commit: only its owner when it replaces a file.
  port::NewFileAccess NewFileAccess() const {
    return replaces_ ? port::NewFileAccess::kOwnerOnly : port::NewFileAccess::kUsual;
  }

  TFileSystem& file_system_;
  std::u16string target_;  // where the links of the given target lead
  std::u16string dir_;
  std::u16string temporary_;  // the new file's name while it has one of its own
  int cleanup_slot_ = -1;
  port::FileHandle handle_ = port::kInvalidFileHandle;
  bool unnamed_ = false;
  bool replaces_ = false;
  std::optional<port::FileInfo> existing_;
};

}  // namespace Ruvo
