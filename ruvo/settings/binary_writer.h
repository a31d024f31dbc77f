// `CISXFBasic`: the writer of the library's compact tagged binary encoding, in which the settings
// registry saves its key trees (into memory for a nested key, through a buffered file sink for
// the file). Only the writing direction exists.
//
// Every item is one tag byte and a payload whose size the tag fixes; all numbers are
// little-endian. Zero numbers, false, empty texts and empty byte strings collapse to the single
// tag 0x00. Counts (0x84) and 8-bit codes (0x8A) are always written in full.
//
//   0x00 zero of any kind      0x03 int32 (4)   0x05 int64 (8)   0x07 double (8)   0x09 true
//   0x0A text: uint32 byte length, bytes   0x0C byte string: uint32 length, bytes
//   0x84 uint32 (4)   0x8A uint8 (1)
//
// A writer also keeps a byte budget: each item's total size is charged before anything of it is
// written, and an item that would take the budget below zero is refused with an isxfExp (code 2),
// leaving every earlier item in place and none of the refused one. kUnlimited is never charged.
// The writer is short-lived: the caller reads the remaining budget with GetBudget and hands it to
// the next writer on the same output.
//
// The output is not owned: either a memory device (the bytes land at its position, which
// advances) or any data sink, which receives the tag, the length field and the payload of an item
// as separate writes, in order. Both give the same bytes. Failures of the output pass through
// unchanged.
#pragma once

#include <cstdint>
#include <limits>

#include "ruvo/core/buffer.h"
#include "ruvo/io/byte_io.h"
#include "ruvo/io/data_object.h"

namespace Ruvo {

class CISXFBasic {
 public:
  // The budget that is never charged (the smallest 64-bit value).
  static constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::min();

  CISXFBasic(int64_t budget, CByteIO& output) noexcept : budget_(budget), io_(&output) {}
  CISXFBasic(int64_t budget, TDataSink& output) noexcept : budget_(budget), sink_(&output) {}

  void WriteNull();
  void WriteInt32(int32_t value);
  void WriteInt64(const int64_t& value);
  // 0.0 and -0.0 collapse to 0x00; a NaN is written in full.
  void WriteDouble(const double& value);
  void WriteBool(bool value);
  // The bytes of text as they are, without a terminator.
  void WriteText(const buffer& text);
  void WriteBinary(const byte_buffer& bytes);
  void WriteUInt32(uint32_t value);
  void WriteUInt8(uint8_t value);

  // What is left to spend; kUnlimited stays kUnlimited, and a refusal leaves 0.
  int64_t GetBudget() const noexcept { return budget_; }

 private:
  // Charges size bytes, or throws the refusal and sets the budget to 0.
  void _CheckBound(uint64_t size);
  // One tag and a little-endian payload of n bytes (n up to 8).
  void __WriteFixed(unsigned char tag, uint64_t payload, uint32_t n);
  // A tag, a 32-bit length and the bytes; empty bytes collapse to 0x00.
  void __WriteCounted(unsigned char tag, const void* bytes, uint32_t length);
  // The low n bytes of value (n up to 8), lowest first, as one piece.
  void __PutLittleEndian(uint64_t value, uint32_t n);
  void __Put(const void* bytes, uint32_t count);

  int64_t budget_;
  CByteIO* io_ = nullptr;
  TDataSink* sink_ = nullptr;
};

}  // namespace Ruvo
