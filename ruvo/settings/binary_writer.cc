/*
 * Reduces each value to a tag with either a fixed-size payload or a counted run of bytes. Both
 * shapes charge the whole item in _CheckBound and then pass its pieces through __Put to the output
 * chosen at construction. The charge must come first, because pieces already handed to the output
 * are not taken back.
 */
#include "ruvo/settings/binary_writer.h"

#include <bit>

#include "ruvo/core/exceptions.h"

namespace Ruvo {

void CISXFBasic::WriteNull() { __WriteFixed(0x00, 0, 0); }

void CISXFBasic::WriteInt32(int32_t value) {
  if (value == 0) return WriteNull();
  // The cast keeps the two's complement bits, so -2 goes out as FE FF FF FF.
  __WriteFixed(0x03, static_cast<uint32_t>(value), 4);
}

void CISXFBasic::WriteInt64(const int64_t& value) {
  if (value == 0) return WriteNull();
  __WriteFixed(0x05, static_cast<uint64_t>(value), 8);
}

void CISXFBasic::WriteDouble(const double& value) {
  if (value == 0.0) return WriteNull();
  __WriteFixed(0x07, std::bit_cast<uint64_t>(value), 8);
}

void CISXFBasic::WriteBool(bool value) { __WriteFixed(value ? 0x09 : 0x00, 0, 0); }

void CISXFBasic::WriteText(const buffer& text) {
  __WriteCounted(0x0A, text.data(), text.length());
}

void CISXFBasic::WriteBinary(const byte_buffer& bytes) {
  __WriteCounted(0x0C, bytes.data(), bytes.length());
}

void CISXFBasic::WriteUInt32(uint32_t value) { __WriteFixed(0x84, value, 4); }

void CISXFBasic::WriteUInt8(uint8_t value) { __WriteFixed(0x8A, value, 1); }

void CISXFBasic::_CheckBound(uint64_t size) {
  if (budget_ == kUnlimited) return;
  // size is at most 2^32 + 4; a budget already deep below zero saturates at the smallest value
  // instead of wrapping round to a positive one.
  const int64_t charge = static_cast<int64_t>(size);
  // An exact fit passes, as 5 less 5 is 0; with 1 left, a 2-byte item gives -1 and is refused.
  const int64_t after = budget_ < kUnlimited + charge ? kUnlimited : budget_ - charge;
  if (after >= 0) {
    budget_ = after;
    return;
  }
  // The remainder is dropped too, so later items on this writer are refused, even a one-byte null.
  budget_ = 0;
  wbuffer text(u"CISXFBasic::_CheckBound - buffer overflow\n  expected size = ");
  text.append_number(size);
  text.append(u"\n  check bound   = ");
  text.append_number(after);
  throw isxfExp(2, text);
}

void CISXFBasic::__WriteFixed(unsigned char tag, uint64_t payload, uint32_t n) {
  _CheckBound(uint64_t{1} + n);
  __Put(&tag, 1);
  if (n != 0) __PutLittleEndian(payload, n);
}

void CISXFBasic::__WriteCounted(unsigned char tag, const void* bytes, uint32_t length) {
  if (length == 0) return WriteNull();
  // The sum is made in 64 bits, so a length near 2^32 cannot wrap to a small charge.
  _CheckBound(uint64_t{length} + 5);
  __Put(&tag, 1);
  __PutLittleEndian(length, 4);
  __Put(bytes, length);
}

void CISXFBasic::__PutLittleEndian(uint64_t value, uint32_t n) {
  unsigned char bytes[8];
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  __Put(bytes, n);
}

void CISXFBasic::__Put(const void* bytes, uint32_t count) {
  // Each constructor sets just one of the two pointers, so a null io_ means sink_ is set.
  if (io_ != nullptr) {
    io_->Write(bytes, count);
  } else {
    sink_->Write(bytes, count);
  }
}

}  // namespace Ruvo
