// The process's last line of defence against faults: the system's fatal-signal handling seen as
// the library's structured exceptions. A handler installed here receives, for a fault of any
// thread, an exception record in the library's terms (a Windows exception code, the address of
// the faulting instruction, and the code's parameters) together with the interrupted thread's
// context, which the call-stack walk starts from (ruvo/port/call_stack.h).
//
// On Windows this is SetUnhandledExceptionFilter and the system's own record. On POSIX the
// handler runs for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS and SIGXCPU, on an
// alternate signal stack, so that a thread that used up its stack is reported too. The signal and
// its si_code choose the nearest code of the Windows table:
//   SIGSEGV  0xC0000005 (access violation) with the parameters 0 read / 1 write (where the
//            context tells; otherwise only the address) and the address accessed; a fault in the
//            guard region below the thread's stack is 0xC00000FD (stack overflow) instead
//   SIGFPE   0xC0000094 integer divide by zero, 0xC0000095 integer overflow, 0xC000008E float
//            divide by zero, 0xC0000091 / 0xC0000093 float overflow / underflow, 0xC000008F
//            inexact result, 0xC000008C subscript out of range, otherwise 0xC0000090
//   SIGILL   0xC0000096 privileged instruction or register, otherwise 0xC000001D
//   SIGBUS   0x80000002 misaligned data; 0xC0000006 (in-page error) for an address the file or
//            device behind the mapping cannot supply
//   SIGTRAP  0x80000004 single step, otherwise 0x80000003 breakpoint
//   SIGABRT  0x40000015, the code of abort on Windows (the C library aborts on a corrupt heap)
//   SIGSYS   0xC000001C, a system call the system refuses to know
//   SIGXCPU  0xC0000044, the processor-time quota used up
// A fatal signal sent by a process (kill, raise, abort) carries no fault address and so no
// parameters.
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

// Installs handler for every fatal signal, process-wide, and gives the calling thread an
// alternate signal stack. The handler is called with the report begun (BeginFatalReport) and
// should end the process; if it returns, the process ends with exit code 255. Returns 0 or the
// system error number.
uint32_t InstallFatalExceptionHandler(FatalExceptionHandler handler);

// Gives the calling thread an alternate signal stack and notes where its stack lies, for telling
// a stack overflow from another fault. A thread made by the library does this itself; the
// thread that installs the handler gets one too. Returns 0 or the system error number.
uint32_t InstallThreadSignalStack();
// Takes the calling thread's alternate stack away again; before the thread ends.
void RemoveThreadSignalStack();

// Called as a crash report begins, by the fault handler and by any other report (the terminate
// and out-of-memory handlers): returns to the first caller of the process, whose report it starts
// the time limit of (below). A later call from another thread waits until that report has ended
// the process; a later call from the reporting thread (its report failed in turn) ends the
// process at once with exit code 255. Async-signal-safe.
void BeginFatalReport();

// A crash report may wait for ever on a lock that the failing code held (the allocator's, or the
// logger's): the process ends with exit code 255 once a report has taken the limit's seconds,
// counted from BeginFatalReport. 0: no limit.
inline constexpr uint32_t kDefaultFatalReportTimeLimit = 10;
void SetFatalReportTimeLimit(uint32_t seconds);

// Ends the process at once with the exit code: no exit handlers, no static destructors.
[[noreturn]] void ExitImmediately(int code);

uint32_t CurrentProcessId();

}  // namespace Ruvo::port
