/*
 * Attaches the device to the member, since the argument may be a temporary.
 */
#include "ruvo/io/mem_source.h"

namespace Ruvo {

CMemSource::CMemSource(const byte_buffer& bytes) : bytes_(bytes) { device_.Attach(&bytes_); }

bool CMemSource::GetBuffer(byte_buffer& out) const {
  out = bytes_;
  return true;
}

}  // namespace Ruvo
