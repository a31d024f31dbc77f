// Text on POSIX standard streams: terminals, files and pipes all take the text's bytes.
#include "ruvo/port/standard_streams.h"

#include <unistd.h>

#include <string>

#include "ruvo/port/text.h"

namespace Ruvo::port {

FileHandle StandardOutputHandle() noexcept { return STDOUT_FILENO; }

uint32_t WriteText(FileHandle handle, std::u16string_view text) {
  const std::string bytes = EncodeOsString(text);
  uint32_t done = 0;
  return FileWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
}

}  // namespace Ruvo::port
