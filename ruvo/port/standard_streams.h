// Text for a person on the process's standard output and standard error, written as the
// platform's console programs write it. Used by the command-line converter for the paths it
// prints and the failures it reports.
//
// On Windows a console shows characters, not bytes: text written to it as bytes is read in the
// console's code page, which is seldom UTF-8, so there it goes as characters (WriteConsoleW), and
// a file or a pipe gets UTF-8. POSIX terminals, files and pipes all take bytes: the text's own
// (EncodeOsString), as every program writes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "ruvo/port/file.h"

namespace Ruvo::port {

// The process's standard output, for WriteText or FileWrite; never to be closed by the caller.
// (Standard error: StandardErrorHandle in log_io.h.)
FileHandle StandardOutputHandle() noexcept;

// Writes all of text to handle, unbuffered: characters where handle is a console (Windows),
// else the bytes of EncodeOsString(text); each line feed as the platform's line end (CR LF on
// Windows, LF elsewhere). 0, or the system's error number of the failed write, as FileWrite gives
// it (a reader that has gone, a full disk), which never ends the process. Meant for the standard streams, where nothing else of the
// process buffers what it writes (write to them through this alone, not through the C library's
// streams too, or the two may come out of order).
[[nodiscard]] uint32_t WriteText(FileHandle handle, std::u16string_view text);

}  // namespace Ruvo::port
