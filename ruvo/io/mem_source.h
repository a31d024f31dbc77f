// `CMemSource`: a seekable data source over bytes held in memory. The CSV parser wraps the first
// block of its input in one to choose the line end of a file; tests use it as a ready source.
//
// The source keeps its own copy of the bytes (a shared handle: nothing is copied until someone
// changes the original) and reads it through the memory device at a 32-bit position, so a seek
// past the end is allowed and reads there return 0.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/io/byte_io.h"
#include "ruvo/io/seekable_source.h"

namespace Ruvo {

class CMemSource : public CGenericSeekableSource<CByteIO> {
 public:
  explicit CMemSource(const byte_buffer& bytes);

  int32_t GetKind() const override { return 6; }
  // A copy of the whole buffer, whatever the position.
  bool GetBuffer(byte_buffer& out) const override;

 private:
  byte_buffer bytes_;
};

}  // namespace Ruvo
