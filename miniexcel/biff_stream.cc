/*
 * Passes bytes to a C stream and closes it once: Close clears the pointer first, so a repeated
 * Close returns true.
 */
#include "miniexcel/biff_stream.h"

#include <cerrno>

namespace miniexcel {

bool BIFFStream::Write(const void* bytes, std::size_t size) {
  if (size == 0) return true;
  errno = 0;
  return std::fwrite(bytes, 1, size, stream_) == size;
}

bool BIFFStream::Close() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  if (stream == nullptr) return true;
  errno = 0;
  return std::fclose(stream) == 0;
}

}  // namespace miniexcel
