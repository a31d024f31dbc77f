// The data-object interfaces through which the library moves bytes: `IDataObject` (the root of
// every data object), `ISeekableObj` (objects with a byte position), `TDataSource` (read until the
// end), `TDataSink` (write and flush) and their seekable combinations. The CSV parser reads its
// input through a `TDataSource`, and the settings store writes its file through a seekable sink;
// the concrete classes are in seekable_source.h, mem_source.h and buffered_sink.h.
//
// The order of the virtual operations is part of the design: the hooks and `Configure` keep their
// slots so that objects built by other modules agree on the layout, even though nothing in the
// library overrides them.
//
// Destructors may throw: a file-backed object closes or writes out its file while it is destroyed
// and reports a failure when no exception is already propagating.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"

namespace Ruvo {

// The settings registry, which hands itself to data objects through `Configure`. Only its counted
// handle appears here; no data object looks inside it.
class CFakeRegistry;
using CFakeRegistryRef = std::shared_ptr<CFakeRegistry>;

class IDataObject {
 public:
  virtual ~IDataObject() noexcept(false) = default;

  virtual bool IsValid() const = 0;
  virtual bool IsInvalid() const { return !IsValid(); }
  virtual void ReservedHook1(uint32_t /*value*/) {}
  virtual void ReservedHook2() {}
  // -1: no particular kind.
  virtual int32_t GetKind() const { return -1; }
  virtual const char16_t* GetDescription() const { return u"Unknown Data Object"; }
  // The handle copy is simply released: no data object takes settings from the registry yet.
  virtual void Configure(CFakeRegistryRef /*registry*/, uint32_t /*value*/) {}
  // Objects that hold their bytes in memory copy them into out and return true; the others
  // return false and leave out alone.
  virtual bool GetBuffer(byte_buffer& /*out*/) const { return false; }

 protected:
  IDataObject() = default;
  IDataObject(const IDataObject&) = default;
  IDataObject& operator=(const IDataObject&) = default;
};

// Positions and offsets are signed 64-bit byte counts.
class ISeekableObj {
 public:
  virtual ~ISeekableObj() noexcept(false) = default;

  virtual void SeekFromBegin(const int64_t& offset) = 0;
  virtual void SeekFromCurrent(const int64_t& offset) = 0;
  virtual void SeekFromEnd(const int64_t& offset) = 0;
  virtual int64_t GetCurrentPos() = 0;
  virtual int64_t GetSize() = 0;

 protected:
  ISeekableObj() = default;
  ISeekableObj(const ISeekableObj&) = default;
  ISeekableObj& operator=(const ISeekableObj&) = default;
};

class TDataSource : public IDataObject {
 public:
  // True when no more bytes can be read.
  virtual bool IsEOF() = 0;
  // Stores at most count bytes at destination and returns how many; 0 at the end of the data.
  virtual uint32_t Read(void* destination, uint32_t count) = 0;
};

class TDataSink : public IDataObject {
 public:
  // Returns the count accepted.
  virtual uint32_t Write(const void* source, uint32_t count) = 0;
  // Pushes every pending byte to the device and asks the device to commit it to stable storage.
  virtual bool Flush() = 0;
  // Pushes every pending byte to the device, without the commit.
  virtual void FlushBuffer() = 0;
};

class TSeekableSource : public TDataSource, public ISeekableObj {};

class TSeekableSink : public TDataSink, public ISeekableObj {};

}  // namespace Ruvo
