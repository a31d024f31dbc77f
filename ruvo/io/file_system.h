// The file-system calls behind a safe save (inspect, check access, clean up, open, write, sync,
// link, rename, close, remove), gathered in one interface so that a test can put a fake in their place and make any of
// them fail the way a full disk, a read-only mount or a failing device would. DefaultFileSystem()
// passes each call straight to the operating-system layer.
//
// Like that layer, nothing here throws: each call returns 0 or the system's error number.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvo/port/file.h"

namespace Ruvo {

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // In target, the path that the links at the end of path lead to (path itself when it is no
  // link), and in info the facts of the file there; port::kErrorNotFound when there is none, with
  // target set all the same.
  virtual uint32_t Inspect(std::u16string_view path, std::u16string& target,
                           port::FileInfo& info) = 0;
  // 0 when the caller may write the existing file at path, else the reason it may not.
  virtual uint32_t CheckWriteAccess(std::u16string_view path) = 0;
  // Removes the temporary files that saves of target left behind when their writers were killed.
  virtual uint32_t RemoveAbandoned(std::u16string_view target) = 0;
  // A new file without a name in dir, for writing; port::kErrorNotSupported where the file system
  // has no such files.
  virtual uint32_t OpenUnnamed(std::u16string_view dir, port::NewFileAccess access,
                               port::FileHandle& handle) = 0;
  // A new temporary file named path, for writing; port::kErrorAlreadyExists when the name is taken.
  virtual uint32_t CreateTemporary(std::u16string_view path, port::NewFileAccess access,
                                   port::FileHandle& handle) = 0;
  // What a file that replaces the file at like_path keeps of it, like being that file's facts:
  // its permissions, its owner and group as far as the caller may give them, and what else the
  // platform keeps (port::FileCopyPermissions).
  virtual uint32_t KeepPermissions(port::FileHandle handle, std::u16string_view like_path,
                                   const port::FileInfo& like) = 0;
  // All count bytes, or the error that stopped them.
  virtual uint32_t Write(port::FileHandle handle, const void* data, uint32_t count) = 0;
  // The file's data on stable storage.
  virtual uint32_t Sync(port::FileHandle handle) = 0;
  // Gives an unnamed file the name path; port::kErrorAlreadyExists when the name is taken.
  virtual uint32_t Link(port::FileHandle handle, std::u16string_view path) = 0;
  // Renames from to to, replacing what to names.
  virtual uint32_t Rename(std::u16string_view from, std::u16string_view to) = 0;
  // The directory's entries on stable storage.
  virtual uint32_t SyncDirectory(std::u16string_view dir) = 0;
  virtual uint32_t Close(port::FileHandle handle) = 0;
  virtual uint32_t Remove(std::u16string_view path) = 0;
};

// The operating system's file system; one object shared by every thread.
TFileSystem& DefaultFileSystem();

}  // namespace Ruvo
