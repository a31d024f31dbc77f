// The output side of a worksheet file: a thin wrapper over a C standard I/O stream that the
// record writers hand whole encoded records (or batches of them) to. Used by the record classes
// and by excelSheetWriter.
#pragma once

#include <cstddef>
#include <cstdio>

namespace miniexcel {

class BIFFStream {
 public:
  explicit BIFFStream(std::FILE* stream = nullptr) : stream_(stream) {}

  std::FILE* Stream() const { return stream_; }

  // One fwrite of the bytes. False when the stream took fewer bytes; errno is cleared before the
  // call, so right after a false return it holds the C library's reason (0 when it gave none).
  bool Write(const void* bytes, std::size_t size);

  // fcloses the stream and forgets it, whatever the result. False when fclose reported a failure
  // (buffered bytes that could not be written included); errno as for Write.
  bool Close();

 private:
  std::FILE* stream_;
};

}  // namespace miniexcel
