// The C runtime's standard error stream on Win32, made unbuffered before the program starts.
//
// The runtime buffers stderr fully when it is not a console (a file, a pipe), where ISO C and
// POSIX leave it unbuffered. A process that ends at once (ExitImmediately) would then lose what it
// wrote there last: a crash report's lines, the log's last words. Every program of the library
// links this file (the CMake file names its symbol to the linker).
#include <cstdio>

extern "C" {
// Referred to by name from the link line, so that the linker takes this file out of the library.
extern const bool ruvo_port_standard_error_unbuffered;
const bool ruvo_port_standard_error_unbuffered = std::setvbuf(stderr, nullptr, _IONBF, 0) == 0;
}
