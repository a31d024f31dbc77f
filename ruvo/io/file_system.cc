/*
 * Forwards each TFileSystem call to the port layer and hands back its error number unchanged; only
 * Inspect joins two calls, the second working on what the first found. The object has no state of
 * its own, so open files are known only by the handles callers pass in.
 */
#include "ruvo/io/file_system.h"

#include "ruvo/port/path.h"

namespace Ruvo {

namespace {

class CSystemFileSystem final : public TFileSystem {
 public:
  uint32_t Inspect(std::u16string_view path, std::u16string& target,
                   port::FileInfo& info) override {
    // Links are resolved first because the facts are read at target, not path. If that fails, info
    // is not touched.
    if (const uint32_t error = port::FinalLinkTarget(path, target)) return error;
    // For a link to a file not yet made, this reports the missing file while target already says
    // where to create it.
    return port::FileInfoAt(target, info);
  }
  uint32_t CheckWriteAccess(std::u16string_view path) override {
    return port::FileCheckWriteAccess(path);
  }
  uint32_t RemoveAbandoned(std::u16string_view target) override {
    return port::RemoveAbandonedTemporaries(target);
  }
  uint32_t OpenUnnamed(std::u16string_view dir, port::NewFileAccess access,
                       port::FileHandle& handle) override {
    return port::FileCreateUnnamed(dir, access, handle);
  }
  uint32_t CreateTemporary(std::u16string_view path, port::NewFileAccess access,
                           port::FileHandle& handle) override {
    return port::FileCreateTemporary(path, access, handle);
  }
  uint32_t KeepPermissions(port::FileHandle handle, std::u16string_view like_path,
                           const port::FileInfo& like) override {
    return port::FileCopyPermissions(handle, like_path, like);
  }
  uint32_t Write(port::FileHandle handle, const void* data, uint32_t count) override {
    // The count stays here: callers learn only the error, not how much was written before it.
    uint32_t done = 0;
    return port::FileWrite(handle, data, count, done);
  }
  uint32_t Sync(port::FileHandle handle) override { return port::FileFlush(handle); }
  uint32_t Link(port::FileHandle handle, std::u16string_view path) override {
    return port::FileAssignName(handle, path);
  }
  uint32_t Rename(std::u16string_view from, std::u16string_view to) override {
    return port::RenameFile(from, to);
  }
  uint32_t SyncDirectory(std::u16string_view dir) override { return port::FlushDirectory(dir); }
  uint32_t Close(port::FileHandle handle) override { return port::FileClose(handle); }
  uint32_t Remove(std::u16string_view path) override { return port::RemoveFile(path); }
};

}  // namespace

TFileSystem& DefaultFileSystem() {
  // Built on the first call, which C++ makes safe even when several threads arrive together.
  static CSystemFileSystem file_system;
  return file_system;
}

}  // namespace Ruvo
