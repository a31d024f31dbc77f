// The process's last line of defence against faults: the system's fatal-signal handling seen as
// the library's structured exceptions. A handler installed here receives, for a fault of any
// thread, an exception record in the library's terms (a Windows exception code, the address of
// the faulting instruction, and the code's parameters) together with the interrupted thread's
// context, which the call-stack walk starts from (ruvo/port/call_stack.h).
//
// Each backend catches the faults of its platform its own way and names them by the nearest code
// of the Windows table (posix/fatal_signal.cc tells how POSIX signals map). A fault sent by another
// process rather than caused by an instruction carries no fault address and so no parameters.
//
// One report at a time, and one per process (BeginFatalReport): the handler is called only for
// the first failure. A thread that fails while another one's report is written waits for that
// report to end the process; a failure inside the report itself (the handler is entered again,
// not blocked) ends the process at once instead of letting the system kill it. The handler first
// turns off what would make any code fault again (x86's alignment check, which the interrupted
// code may have turned on), then takes that turn, and only then looks at the fault.
#pragma once

#include <cstdint>

namespace Ruvo::port {

struct ExceptionRecord {
  uint32_t code = 0;
  const void* address = nullptr;  // the instruction that faulted
  uint32_t parameter_count = 0;
  uintptr_t parameters[4] = {};
};

using FatalExceptionHandler = void (*)(const ExceptionRecord& record, const void* context);

// The exit code of a process that a fatal error ends: the library's -1, which every caller of a
// Windows program sees whole (0xFFFFFFFF), and 255 on POSIX systems, whose exit status keeps only
// its low 8 bits.
extern const int kFatalExitCode;

// Installs handler for every fatal fault, process-wide, and prepares the calling thread as
// InstallThreadSignalStack does. The handler is called with the report begun (BeginFatalReport) and
// should end the process; if it returns, the process ends with kFatalExitCode. The first call also
// tunes the C run time's heap where the backend has a way to (win32/fatal_signal.cc). Returns 0 or
// the system error number.
uint32_t InstallFatalExceptionHandler(FatalExceptionHandler handler);

// Prepares the calling thread for reporting its own faults, a stack overflow included: where the
// backend needs it, an alternate stack for the handler, and where the thread's stack lies, for
// telling a stack overflow from another fault. A thread made by the library does this itself; the
// thread that installs the handler is prepared too. Returns 0 or the system error number.
uint32_t InstallThreadSignalStack();
// Undoes InstallThreadSignalStack for the calling thread; before the thread ends.
void RemoveThreadSignalStack();

// Called as a crash report begins, by the fault handler and by any other report (the terminate
// and out-of-memory handlers): returns to the first caller of the process, whose report it starts
// the time limit of (below). A later call from another thread waits until that report has ended
// the process; a later call from the reporting thread (its report failed in turn) ends the
// process at once with kFatalExitCode. Async-signal-safe.
void BeginFatalReport();

// A crash report may wait for ever on a lock that the failing code held (the allocator's, or the
// logger's): the process ends with kFatalExitCode once a report has taken the limit's seconds,
// counted from BeginFatalReport. 0: no limit.
inline constexpr uint32_t kDefaultFatalReportTimeLimit = 10;
void SetFatalReportTimeLimit(uint32_t seconds);

// Ends the process at once with the exit code: no exit handlers, no static destructors.
[[noreturn]] void ExitImmediately(int code);

uint32_t CurrentProcessId();

}  // namespace Ruvo::port
