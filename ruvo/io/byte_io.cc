#include "ruvo/io/byte_io.h"

#include <algorithm>
#include <cstring>

namespace Ruvo {

uint32_t CByteIO::Read(void* destination, uint32_t count) {
  const uint32_t length = bytes_->length();
  if (position_ >= length || count == 0) return 0;
  count = std::min(count, length - position_);
  std::memcpy(destination, bytes_->data() + position_, count);
  position_ += count;
  return count;
}

uint32_t CByteIO::Write(const void* source, uint32_t count) {
  if (count == 0) return 0;
  const uint64_t end = uint64_t{position_} + count;
  // An end beyond 32 bits cannot be held; the clamped request fails in reserve like any buffer
  // that cannot grow.
  bytes_->reserve(static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu)));
  const uint32_t length = bytes_->length();
  unsigned char* data = bytes_->data();
  if (position_ > length) std::memset(data + length, 0, position_ - length);
  std::memcpy(data + position_, source, count);
  position_ = static_cast<uint32_t>(end);
  if (position_ > length) bytes_->set_length(position_);
  return count;
}

}  // namespace Ruvo
