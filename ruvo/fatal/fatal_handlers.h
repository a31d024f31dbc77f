// The process's last-resort handlers. Installed once, before the program's own start-up code
// runs, they turn every failure nothing else handled into one report on the log channel
// "util.errhnd" (ruvo/log/log.h), flush the log and end the process at once with exit code -1
// (port::kFatalExitCode: 255 where the exit status keeps 8 bits), without running exit handlers
// or static destructors:
//   - a fault of any thread (access violation, stack overflow, division by zero, invalid
//     instruction, misaligned access, breakpoint), an abort, a refused system call or the end of
//     the processor-time quota (see ruvo/port/fatal_signal.h for the codes): its description,
//     the process and thread ids, the faulting address, the code's parameters and the failing
//     thread's call stack;
//   - an exception that escaped every catch reaches the terminate handler and is reported like a
//     fault with the code 0xE06D7363 ("Visual C++ Exception"), with the call stack of the throw;
//   - std::terminate called without an exception, and an allocation that fails for want of
//     memory (the new-handler): a text of their own, with the caller's call stack.
// Only the first report is written (ruvo/port/fatal_signal.h, BeginFatalReport): a failure inside
// a report ends the process at once; another thread that fails while one is written waits for it
// to end the process (its time limit bounds the wait). With no logger installed the process just
// ends.
//
// The handlers stand above the logging and text-conversion libraries they report through; how
// they end the process, FatalExit, sits at the bottom of the library (ruvo/core/fatal_exit.h), so
// that every floor can end the process the same way.
//
// InstallFatalHandlers runs from the static initialisers of the units that rely on the handlers
// (this one, and the command-line converter's); only its first run acts.
#pragma once

#include "ruvo/core/buffer.h"
#include "ruvo/core/fatal_exit.h"
#include "ruvo/port/fatal_signal.h"

namespace Ruvo {

void InstallFatalHandlers();

// The report text of a structured exception: the description for its code, the code, the
// process and thread ids, the exception address and the parameters; no trailing line feed.
wbuffer DescribeSehException(const port::ExceptionRecord& record);

// The calling thread's call stack, one line per frame, each preceded by two blanks:
// "file (line): function" with debug information, else
// "address (module): (filename not available): function". context: the fault's, where the walk
// starts; null starts at the caller. Empty when the stack cannot be had.
buffer GetCallStackText(const void* context = nullptr);

// The handler of an exception thrown where the thrower had promised none: reports the exception in
// flight ("an unexpected exception has occured, process aborted") and ends the process. Nothing
// registers it, since C++ no longer has unexpected handlers; it stays callable for code that
// wants that report.
[[noreturn]] void UnexpectedExceptionHandler();

}  // namespace Ruvo
