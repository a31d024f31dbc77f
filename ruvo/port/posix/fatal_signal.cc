// Fatal faults on POSIX. The handler runs for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT,
// SIGSYS and SIGXCPU, on an alternate signal stack, so that a thread that used up its stack is
// reported too. The signal and its si_code choose the nearest code of the Windows table:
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
#include "ruvo/port/fatal_signal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include "ruvo/port/posix/signal_context.h"

namespace Ruvo::port {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
                                 SIGABRT, SIGSYS, SIGXCPU};

// Room for the handler, the stack walk and the symbol reader; a page beneath it stays unmapped
// so that a handler that runs out of it faults instead of writing over other memory.
constexpr size_t kSignalStackSize = 256 * 1024;

std::atomic<FatalExceptionHandler> g_handler{nullptr};
std::atomic<uint32_t> g_report_time_limit{kDefaultFatalReportTimeLimit};
// The thread whose crash report is under way; 0 until a report begins.
std::atomic<pid_t> g_reporting_thread{0};

// The calling thread's alternate stack mapping (guard page included) and its own stack's lowest
// usable address and guard size.
thread_local void* t_signal_stack = nullptr;
thread_local uintptr_t t_stack_low = 0;
thread_local size_t t_guard_size = 0;

size_t PageSize() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

void NoteStackBounds() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* address = nullptr;
  size_t size = 0;
  size_t guard = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    t_stack_low = reinterpret_cast<uintptr_t>(address);
  }
  if (pthread_attr_getguardsize(&attributes, &guard) == 0) t_guard_size = guard;
  pthread_attr_destroy(&attributes);
}

// The main thread's stack grows on demand until its limit, and the system keeps a gap of 256
// pages below it; a thread's stack has its guard. A frame larger than a page may fault anywhere
// in that gap or guard, and a fault a page above the noted limit is still the stack's end.
bool IsStackOverflow(uintptr_t fault) {
  if (t_stack_low == 0) return false;
  const size_t page = PageSize();
  const uintptr_t below = std::max<uintptr_t>(t_guard_size, 256 * page);
  return fault < t_stack_low + page && fault + below >= t_stack_low;
}

// The two parameters of a memory fault: the kind of access (where the context tells) and the
// address accessed.
void AccessParameters(ExceptionRecord& record, const void* context, uintptr_t fault) {
  const int access = SignalContextAccessKind(context);
  if (access >= 0) record.parameters[record.parameter_count++] = static_cast<uintptr_t>(access);
  record.parameters[record.parameter_count++] = fault;
}

ExceptionRecord Describe(int signal, const siginfo_t* info, const void* context) {
  ExceptionRecord record;
  const int code = info->si_code;
  // si_code <= 0: sent by a process (kill, raise, sigqueue), not raised by the processor.
  const bool sent = code <= 0;
  const uintptr_t fault = reinterpret_cast<uintptr_t>(info->si_addr);
  record.address = sent ? nullptr : SignalContextInstruction(context);
  if (record.address == nullptr && !sent) record.address = info->si_addr;
  switch (signal) {
    case SIGSEGV: {
      record.code = !sent && IsStackOverflow(fault) ? 0xC00000FD : 0xC0000005;
      if (!sent) AccessParameters(record, context, fault);
      break;
    }
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: record.code = 0xC0000094; break;
        case FPE_INTOVF: record.code = 0xC0000095; break;
        case FPE_FLTDIV: record.code = 0xC000008E; break;
        case FPE_FLTOVF: record.code = 0xC0000091; break;
        case FPE_FLTUND: record.code = 0xC0000093; break;
        case FPE_FLTRES: record.code = 0xC000008F; break;
        case FPE_FLTSUB: record.code = 0xC000008C; break;
        default: record.code = 0xC0000090; break;
      }
      break;
    case SIGILL:
      record.code = code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
      break;
    case SIGBUS:
      if (code == BUS_ADRERR || code == BUS_OBJERR) {
        record.code = 0xC0000006;
        AccessParameters(record, context, fault);
      } else {
        record.code = 0x80000002;
      }
      break;
    case SIGTRAP:
      record.code = code == TRAP_TRACE ? 0x80000004 : 0x80000003;
      break;
    case SIGABRT: record.code = 0x40000015; break;
    case SIGSYS: record.code = 0xC000001C; break;
    case SIGXCPU: record.code = 0xC0000044; break;
    default:
      break;
  }
  return record;
}

void OnReportTimeLimit(int) { _exit(kFatalExitCode); }

void StartFatalReportTimeLimit() {
  const uint32_t seconds = g_report_time_limit.load();
  if (seconds == 0) return;
  struct sigaction action {};
  action.sa_handler = OnReportTimeLimit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
  alarm(seconds);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // Nothing before these two may fault: a fault here would enter the handler again and again.
  ClearAlignmentCheck();
  BeginFatalReport();
  const FatalExceptionHandler handler = g_handler.load();
  if (handler != nullptr) handler(Describe(signal, info, context), context);
  _exit(kFatalExitCode);
}

}  // namespace

// The status keeps the low 8 bits of the library's -1.
const int kFatalExitCode = 255;

uint32_t InstallThreadSignalStack() {
  NoteStackBounds();
  if (t_signal_stack != nullptr) return 0;
  const size_t page = PageSize();
  void* mapping = mmap(nullptr, kSignalStackSize + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return static_cast<uint32_t>(errno);
  mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    const int error = errno;
    munmap(mapping, kSignalStackSize + page);
    return static_cast<uint32_t>(error);
  }
  t_signal_stack = mapping;
  return 0;
}

void RemoveThreadSignalStack() {
  if (t_signal_stack == nullptr) return;
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  sigaltstack(&stack, nullptr);
  munmap(t_signal_stack, kSignalStackSize + PageSize());
  t_signal_stack = nullptr;
}

uint32_t InstallFatalExceptionHandler(FatalExceptionHandler handler) {
  g_handler.store(handler);
  const uint32_t stack_error = InstallThreadSignalStack();
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  // SA_NODEFER: a fault inside the report enters the handler again, which ends the process
  // with its own exit code instead of the system killing it.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal : kFatalSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return static_cast<uint32_t>(errno);
  }
  return stack_error;
}

void SetFatalReportTimeLimit(uint32_t seconds) { g_report_time_limit.store(seconds); }

void BeginFatalReport() {
  const pid_t self = gettid();
  pid_t reporting = 0;
  if (g_reporting_thread.compare_exchange_strong(reporting, self)) {
    StartFatalReportTimeLimit();
    return;
  }
  if (reporting == self) _exit(kFatalExitCode);
  // That report ends the process, by its own end or by its time limit.
  for (;;) pause();
}

void ExitImmediately(int code) { _exit(code); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace Ruvo::port
