/*
 * Shares one open file among copies through a counter on the heap. Open makes the path absolute,
 * opens the new file, lets go of the old one and only then takes over the new handle. Copying adds
 * a share; Release, reached from the destructor, assignment and Open, drops one and closes the
 * handle with the last. The reading, writing and seeking methods pass the handle to the port
 * functions and turn error numbers into a sysfileExp.
 */
#include "ruvo/io/sys_file.h"

#include <exception>
#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/io/dir.h"

namespace Ruvo {

namespace {

// first_line names the operation; the system's number and text for error follow it.
[[noreturn]] void ThrowSysError(int32_t code, const char16_t* first_line, uint32_t error) {
  wbuffer text(first_line);
  text.append(u"\n");
  AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error);
  throw sysfileExp(code, text);
}

void SeekFile(port::FileHandle handle, const int64_t& offset, port::SeekMethod method) {
  int64_t position = 0;
  if (const uint32_t error = port::FileSeek(handle, offset, method, position)) {
    ThrowSysError(13, u"SeekFile - error seek file pointer", error);
  }
}

}  // namespace

CSysFile::CSysFile() noexcept = default;

CSysFile::CSysFile(const wbuffer& path, uint32_t access, uint32_t disposition, uint32_t share,
                   uint32_t attributes, uint32_t flags) {
  try {
    Open(path, access, disposition, share, attributes, flags);
  } catch (...) {
    // The destructor does not run for a constructor that throws. A close failure here must not
    // replace the error that made the open fail.
    try {
      Release();
    } catch (...) {
    }
    throw;
  }
}

CSysFile::CSysFile(const CSysFile& other) noexcept
    : handle_(other.handle_), share_count_(other.share_count_), path_(other.path_) {
  // Relaxed order is enough: other holds a share during the copy, so the count cannot reach zero
  // meanwhile. A closed other has no counter, and the copy is then closed too.
  if (share_count_ != nullptr) share_count_->fetch_add(1, std::memory_order_relaxed);
}

CSysFile& CSysFile::operator=(const CSysFile& other) {
  if (this == &other) return *this;
  // Taken before anything is let go, so a failure here leaves this object as it was.
  wbuffer path = other.path_;
  // Equal counters mean the same open file, or two closed objects; then only the path is assigned.
  if (share_count_ != other.share_count_) {
    // Cleared first, so that a failed close leaves a closed object with an empty path.
    path_.clear();
    Release();
    if (other.share_count_ != nullptr) {
      other.share_count_->fetch_add(1, std::memory_order_relaxed);
    }
    handle_ = other.handle_;
    share_count_ = other.share_count_;
  }
  path_ = std::move(path);
  return *this;
}

CSysFile::~CSysFile() noexcept(false) { Release(); }

void CSysFile::Open(const wbuffer& path, uint32_t access, uint32_t disposition, uint32_t share,
                    uint32_t attributes, uint32_t flags) {
  path_.clear();
  wbuffer full = path;
  try {
    CDir::ConvToFullPath(full);
  } catch (const dirExp& e) {
    wbuffer text(u"CSysFile::Open - failed determine the file path to open\n  file name  = ");
    text.append(path);
    text.append(u"\n@ ");
    text.append(e.Description());
    throw sysfileExp(4, text);
  }

  port::FileHandle handle = port::kInvalidFileHandle;
  const uint32_t error =
      port::FileOpen(full.sv(), access, disposition, share, attributes, flags, handle);
  // Both are invalid when a failed open meets a closed object; there is nothing to swap then.
  if (handle != handle_) {
    // A failed open also lets go of the file held so far: the object is then closed.
    std::atomic<int32_t>* counter = nullptr;
    try {
      // The counter is allocated before Release, because after it nothing may throw until the new
      // handle has its owner.
      if (handle != port::kInvalidFileHandle) counter = new std::atomic<int32_t>(1);
      Release();
    } catch (...) {
      // The object does not own the new handle yet, so it has to be closed here or it would leak.
      delete counter;
      port::FileClose(handle);
      throw;
    }
    handle_ = handle;
    share_count_ = counter;
  }
  // The handle, not error, decides whether the open succeeded.
  if (!IsValid()) {
    wbuffer text(u"CSysFile::Open - error open file\n  file name  = ");
    text.append(full);
    text.append(u"\n");
    AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", error);
    throw sysfileExp(4, text);
  }
  path_ = std::move(full);
}

uint32_t CSysFile::Read(void* destination, uint32_t count) {
  uint32_t done = 0;
  const uint32_t error = port::FileRead(handle_, destination, count, done);
  // A message-mode pipe reports part of a message as an error although the bytes arrived.
  if (error == 0 || error == port::kErrorMoreData) return done;
  // The writer of a pipe has gone: the data has ended.
  if (error == port::kErrorBrokenPipe) return 0;
  ThrowSysError(7, u"CSysFile::Read - error reading file", error);
}

uint32_t CSysFile::Write(const void* source, uint32_t count) {
  uint32_t done = 0;
  const uint32_t error = port::FileWrite(handle_, source, count, done);
  if (error == 0) return done;
  // Unlike Read, where a broken pipe is the end of the data, a write to one throws, with code 34
  // instead of 9.
  if (error == port::kErrorBrokenPipe) {
    ThrowSysError(34, u"CSysFile::Write - error writing pipe", error);
  }
  ThrowSysError(9, u"CSysFile::Write - error writing file", error);
}

void CSysFile::SeekFromBegin(const int64_t& offset) {
  SeekFile(handle_, offset, port::SeekMethod::kBegin);
}

void CSysFile::SeekFromCurrent(const int64_t& offset) {
  SeekFile(handle_, offset, port::SeekMethod::kCurrent);
}

void CSysFile::SeekFromEnd(const int64_t& offset) {
  SeekFile(handle_, offset, port::SeekMethod::kEnd);
}

int64_t CSysFile::GetCurrentPos() {
  int64_t position = 0;
  if (const uint32_t error = port::FilePosition(handle_, position)) {
    ThrowSysError(14, u"CSysFile::GetCurrentPos - error retrieval file pointer", error);
  }
  return position;
}

int64_t CSysFile::GetSize() {
  int64_t size = 0;
  if (const uint32_t error = port::FileSize(handle_, size)) {
    ThrowSysError(17, u"CSysFile::GetSize - error getting file size", error);
  }
  return size;
}

bool CSysFile::Flush() {
  if (const uint32_t error = port::FileFlush(handle_)) {
    ThrowSysError(15, u"CSysFile::Flush - error flush file buffer", error);
  }
  return true;
}

bool CSysFile::IsValid() const noexcept { return handle_ != port::kInvalidFileHandle; }

port::FileHandle CSysFile::GetHandle() const noexcept { return handle_; }

const wbuffer& CSysFile::GetPath() const noexcept { return path_; }

void CSysFile::Release() {
  if (share_count_ == nullptr) return;
  // Both members are reset before anything can throw, so after a failed close the object is closed
  // and a second Release does nothing.
  std::atomic<int32_t>* const counter = std::exchange(share_count_, nullptr);
  const port::FileHandle handle = std::exchange(handle_, port::kInvalidFileHandle);
  // fetch_sub returns the count before the subtraction: of two holders, the first gets 2 and
  // leaves the file open, the second gets 1 and closes it.
  if (counter->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Deleted before the close, which may throw and would then skip it.
    delete counter;
    __Close(handle);
  }
}

// An exception already caught by a handler does not count as uncaught, so a close from the
// constructor's handler can still throw; that call therefore has its own try block.
void CSysFile::__Close(port::FileHandle handle) {
  if (handle == port::kInvalidFileHandle) return;
  const uint32_t error = port::FileClose(handle);
  // A second exception while one is propagating would end the process.
  if (error != 0 && std::uncaught_exceptions() == 0) {
    ThrowSysError(6, u"CSysFile::__Close - error close file handle", error);
  }
}

}  // namespace Ruvo
