// The standard streams on Win32: text for a person, and the C runtime's standard error made
// unbuffered before the program starts.
//
// A console is written with WriteConsoleW, which shows the characters whatever the console's code
// page; anything else (a file, a pipe) gets UTF-8 through FileWrite. Lines end in CR LF, as the C
// runtime's text mode writes them.
//
// The runtime buffers stderr fully when it is not a console (a file, a pipe), where ISO C and
// POSIX leave it unbuffered. A process that ends at once (ExitImmediately) would then lose what it
// wrote there last: a crash report's lines, the log's last words. Every program of the library
// links this file (the CMake file names its symbol to the linker).
#include "ruvo/port/standard_streams.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ruvo/port/text.h"

extern "C" {
// Referred to by name from the link line, so that the linker takes this file out of the library.
extern const bool ruvo_port_standard_error_unbuffered;
const bool ruvo_port_standard_error_unbuffered = std::setvbuf(stderr, nullptr, _IONBF, 0) == 0;
}

namespace Ruvo::port {
namespace {

// Units handed to one WriteConsoleW: older consoles refuse a call of more than about 64 KiB.
constexpr size_t kConsoleChunk = 8192;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

uint32_t WriteConsole(HANDLE console, std::u16string_view text) {
  while (!text.empty()) {
    size_t size = std::min(text.size(), kConsoleChunk);
    // A pair of surrogates goes to the console in one call.
    if (size < text.size() && IsHighSurrogate(text[size - 1])) --size;
    DWORD wrote = 0;
    if (!::WriteConsoleW(console, text.data(), static_cast<DWORD>(size), &wrote, nullptr)) {
      return ::GetLastError();
    }
    if (wrote == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(wrote);
  }
  return 0;
}

}  // namespace

FileHandle StandardOutputHandle() noexcept {
  return reinterpret_cast<FileHandle>(::GetStdHandle(STD_OUTPUT_HANDLE));
}

uint32_t WriteText(FileHandle handle, std::u16string_view text) {
  const HANDLE native = reinterpret_cast<HANDLE>(handle);
  // A program started without standard streams (a window program) has none to write to.
  if (native == nullptr) return ERROR_INVALID_HANDLE;
  std::u16string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (const char16_t unit : text) {
    if (unit == u'\n') lines.push_back(u'\r');
    lines.push_back(unit);
  }
  DWORD mode = 0;
  if (::GetConsoleMode(native, &mode)) return WriteConsole(native, lines);
  const std::string bytes = EncodeOsString(lines);
  uint32_t done = 0;
  return FileWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), done);
}

}  // namespace Ruvo::port
