// `CBufferedSeekableSink<T>`: a seekable data sink that groups small writes in memory before they
// reach a device T (CSysFile for files). The settings store writes its file through one with an
// 8192-byte threshold.
//
// Writes below the threshold collect in a pending buffer, which goes to the device in one write
// as soon as it holds the threshold or more; a write of at least the threshold first sends what
// is pending and then goes to the device directly, without a copy. Bytes therefore reach the
// device in the order they were written, and small writes cost one device write per threshold.
// Flush, FlushBuffer, every seek, GetSize and destruction send what is pending first.
// GetCurrentPos counts the pending bytes without sending them.
//
// T provides IsValid() const, Write, Flush, the three seeks, GetCurrentPos and GetSize with the
// signatures of CSysFile; a CSysFile copy shares the file handle with the one given.
#pragma once

#include <cstdint>
#include <exception>

#include "ruvo/core/buffer.h"
#include "ruvo/io/byte_io.h"
#include "ruvo/io/data_object.h"

namespace Ruvo {

template <class T>
class CBufferedSeekableSink : public TSeekableSink {
 public:
  // threshold: the pending size that triggers a device write; reserved once here and kept.
  CBufferedSeekableSink(const T& device, uint32_t threshold)
      : device_(device), threshold_(threshold) {
    pending_.reserve(threshold);
    io_.Attach(&pending_);
  }
  CBufferedSeekableSink(const CBufferedSeekableSink&) = delete;
  CBufferedSeekableSink& operator=(const CBufferedSeekableSink&) = delete;

  // A failure to write the pending bytes propagates, except while another exception unwinds the
  // stack: throwing then would end the process, so the bytes are dropped instead.
  ~CBufferedSeekableSink() noexcept(false) override {
    if (!device_.IsValid()) return;
    if (std::uncaught_exceptions() == 0) {
      __WriteOut();
      return;
    }
    try {
      __WriteOut();
    } catch (...) {
    }
  }

  bool IsValid() const override { return device_.IsValid(); }
  int32_t GetKind() const override { return 4; }
  const char16_t* GetDescription() const override { return u"Buffered Seekable Data Sink"; }

  // Always reports count, whatever the device accepted.
  uint32_t Write(const void* source, uint32_t count) override {
    if (count < threshold_) {
      io_.Write(source, count);
      if (pending_.length() >= threshold_) __WriteOut();
    } else {
      __WriteOut();
      device_.Write(source, count);
    }
    return count;
  }
  bool Flush() override {
    __WriteOut();
    return device_.Flush();
  }
  void FlushBuffer() override { __WriteOut(); }

  void SeekFromBegin(const int64_t& offset) override {
    __WriteOut();
    device_.SeekFromBegin(offset);
  }
  void SeekFromCurrent(const int64_t& offset) override {
    __WriteOut();
    device_.SeekFromCurrent(offset);
  }
  void SeekFromEnd(const int64_t& offset) override {
    __WriteOut();
    device_.SeekFromEnd(offset);
  }
  int64_t GetCurrentPos() override { return device_.GetCurrentPos() + io_.GetCurrentPos(); }
  int64_t GetSize() override {
    __WriteOut();
    return device_.GetSize();
  }

 private:
  // One device write of everything pending. The count the device reports is not checked; when
  // the write throws, the bytes stay pending.
  void __WriteOut() {
    const uint32_t count = static_cast<uint32_t>(io_.GetCurrentPos());
    if (count == 0) return;
    device_.Write(pending_.data(), count);
    pending_.clear();
    io_.SeekFromBegin(0);
  }

  T device_;
  uint32_t threshold_;
  byte_buffer pending_;
  CByteIO io_;
};

}  // namespace Ruvo
