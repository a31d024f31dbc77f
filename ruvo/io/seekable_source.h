// `CGenericSeekableSource<T>`: a seekable data source over a device T that does the real work.
// With T = CSysFile it is the file source the CSV parser and the conversion driver read through;
// with T = CByteIO it is the base of `CMemSource`. ShareReadSource adds reading files to their real
// end for those two readers.
//
// T provides IsValid() const, Read, the three seeks, GetCurrentPos and GetSize with the
// signatures of CSysFile. The device is held by value: a CSysFile copy shares the open handle,
// so the source keeps the file open for as long as it lives, and its position is the file's.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/io/data_object.h"

namespace Ruvo {

template <class T>
class CGenericSeekableSource : public TSeekableSource {
 public:
  explicit CGenericSeekableSource(const T& device) : device_(device) {}
  CGenericSeekableSource(const CGenericSeekableSource&) = delete;
  CGenericSeekableSource& operator=(const CGenericSeekableSource&) = delete;

  bool IsValid() const override { return device_.IsValid(); }
  int32_t GetKind() const override { return 1; }
  const char16_t* GetDescription() const override { return u"Generic Seekable Data Source"; }

  bool IsEOF() override {
    const int64_t size = device_.GetSize();
    return !(device_.GetCurrentPos() < size);
  }
  uint32_t Read(void* destination, uint32_t count) override {
    return device_.Read(destination, count);
  }

  void SeekFromBegin(const int64_t& offset) override { device_.SeekFromBegin(offset); }
  void SeekFromCurrent(const int64_t& offset) override { device_.SeekFromCurrent(offset); }
  void SeekFromEnd(const int64_t& offset) override { device_.SeekFromEnd(offset); }
  int64_t GetCurrentPos() override { return device_.GetCurrentPos(); }
  int64_t GetSize() override { return device_.GetSize(); }

 protected:
  // For subclasses that attach the device to storage of their own.
  CGenericSeekableSource() = default;

  T device_;
};

// The source ShareReadSource makes. A regular file whose size reads 0 may still have content: the
// kernel makes up /proc and /sys files as they are read. Such a file ends at the first read that
// delivers nothing, not at once; any other file ends where its size says.
template <class T>
class CReadToEndSource final : public CGenericSeekableSource<T> {
 public:
  explicit CReadToEndSource(const T& device) : CGenericSeekableSource<T>(device) {}

  bool IsEOF() override {
    if (ended_) return true;
    const int64_t size = this->device_.GetSize();
    return size != 0 && !(this->device_.GetCurrentPos() < size);
  }
  uint32_t Read(void* destination, uint32_t count) override {
    const uint32_t delivered = this->device_.Read(destination, count);
    if (delivered == 0 && count != 0) ended_ = true;
    return delivered;
  }
  void SeekFromBegin(const int64_t& offset) override {
    ended_ = false;
    this->device_.SeekFromBegin(offset);
  }
  void SeekFromCurrent(const int64_t& offset) override {
    ended_ = false;
    this->device_.SeekFromCurrent(offset);
  }
  void SeekFromEnd(const int64_t& offset) override {
    ended_ = false;
    this->device_.SeekFromEnd(offset);
  }

 private:
  bool ended_ = false;
};

// A source over device, held by counted reference, for readers that keep their input that way
// (the CSV parser, the conversion driver). The last release runs where nothing may throw, so a
// failure to close there is dropped: it loses nothing of an input that was only read.
template <class T>
std::shared_ptr<CGenericSeekableSource<T>> ShareReadSource(const T& device) {
  return std::shared_ptr<CGenericSeekableSource<T>>(new CReadToEndSource<T>(device),
                                                    [](CGenericSeekableSource<T>* source) {
                                                      try {
                                                        delete source;
                                                      } catch (...) {
                                                      }
                                                    });
}

}  // namespace Ruvo
