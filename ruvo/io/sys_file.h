// A file of the operating system held by handle, with the library's error texts: open, read, write,
// seek, size and flush, each failure thrown as a sysfileExp. Copies share one handle through an
// atomically counted share counter, and the last copy to let go closes it, so readers, writers and
// the conversion driver can pass a file around by value. Used by the byte sources and sinks and by
// the CSV reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/port/file.h"

namespace Ruvo {

class CSysFile {
 public:
  // Closed: invalid handle, no share counter, empty path.
  CSysFile() noexcept;
  // Constructs closed, then opens; the arguments are those of Open.
  CSysFile(const wbuffer& path, uint32_t access, uint32_t disposition, uint32_t share,
           uint32_t attributes, uint32_t flags);
  // Shares the handle of other; the file stays open until the last copy lets go.
  CSysFile(const CSysFile&) noexcept;
  // Lets go of the current file (closing it when this was the last copy), then shares other's.
  CSysFile& operator=(const CSysFile&);
  // The last copy closes the file and throws a close failure, except while an exception unwinds
  // the stack, when the failure is dropped.
  ~CSysFile() noexcept(false);

  // Lets go of the current file, then opens path (made absolute first). access, disposition,
  // share, attributes and flags are the port::kFile* values of ruvo/port/file.h. On failure the
  // object is closed with an empty path.
  void Open(const wbuffer& path, uint32_t access, uint32_t disposition, uint32_t share,
            uint32_t attributes, uint32_t flags);

  // The number of bytes read, 0 at the end of the file or when the writer of a pipe has gone.
  uint32_t Read(void* destination, uint32_t count);
  // Writes all count bytes and returns count. When the system takes only part of them (a nearly
  // full disk, the file size limit), the writing goes on, and the failure that stops it is thrown;
  // the bytes before it stay written.
  uint32_t Write(const void* source, uint32_t count);
  void SeekFromBegin(const int64_t& offset);
  void SeekFromCurrent(const int64_t& offset);
  void SeekFromEnd(const int64_t& offset);
  int64_t GetCurrentPos();
  int64_t GetSize();
  // True on success; a failure throws.
  bool Flush();

  // The handle is not the invalid value.
  bool IsValid() const noexcept;
  port::FileHandle GetHandle() const noexcept;
  // The absolute path after a successful Open; empty while closed.
  const wbuffer& GetPath() const noexcept;

 private:
  // Drops this object's share of the file and leaves it closed; the last copy closes the handle.
  void Release();
  // Closes handle (nothing for the invalid one) and throws a failure unless the stack is unwinding.
  static void __Close(port::FileHandle handle);

  port::FileHandle handle_ = port::kInvalidFileHandle;
  std::atomic<int32_t>* share_count_ = nullptr;
  wbuffer path_;
};

}  // namespace Ruvo
