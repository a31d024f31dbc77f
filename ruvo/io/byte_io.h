// The memory device: reads and writes a byte buffer that someone else owns, at a 32-bit position.
// `CMemSource` reads its own bytes through it, and the buffered sink collects its pending bytes
// with it, so the stream templates can treat memory like a file.
//
// Positions are 32-bit: seeks keep the low 32 bits of the offset and wrap, and nothing is clamped.
// A position past the end is allowed; reads there return 0 and a write there first fills the gap
// with zero bytes.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"

namespace Ruvo {

class CByteIO {
 public:
  // bytes is not owned and must outlive every operation; position 0.
  explicit CByteIO(byte_buffer* bytes = nullptr) noexcept : bytes_(bytes) {}

  // Designates another buffer and returns to position 0.
  void Attach(byte_buffer* bytes) noexcept {
    bytes_ = bytes;
    position_ = 0;
  }

  bool IsValid() const noexcept { return true; }

  // At most count bytes from the position; 0 at or past the end.
  uint32_t Read(void* destination, uint32_t count);
  // Stores count bytes at the position, growing the buffer as needed, and returns count.
  uint32_t Write(const void* source, uint32_t count);

  void SeekFromBegin(const int64_t& offset) noexcept { position_ = static_cast<uint32_t>(offset); }
  void SeekFromCurrent(const int64_t& offset) noexcept {
    position_ += static_cast<uint32_t>(offset);
  }
  void SeekFromEnd(const int64_t& offset) noexcept {
    position_ = bytes_->length() + static_cast<uint32_t>(offset);
  }
  int64_t GetCurrentPos() const noexcept { return position_; }
  int64_t GetSize() const noexcept { return bytes_->length(); }

 private:
  byte_buffer* bytes_;
  uint32_t position_ = 0;
};

}  // namespace Ruvo
