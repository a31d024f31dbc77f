// Fatal faults on Win32: an unhandled-exception filter (SetUnhandledExceptionFilter) receives every
// fault that no code of the thread handled, already as a Windows exception record, and the
// thread's CONTEXT, which the handler gets as its context. A thread reserves room on its stack
// (SetThreadStackGuarantee) so that the filter can run after a stack overflow. The report's time
// limit is a thread that ends the process when the limit has passed.
//
// Installing the handler first tunes the C run time's heap, once per process, as the program
// starts: on NT 5.1 and later it becomes a low-fragmentation heap (HeapSetInformation, looked up
// in kernel32 at run time, since older systems lack it); elsewhere, or when that fails, the run
// time's small-block allocator takes the blocks of up to 1016 bytes.
#include "ruvo/port/fatal_signal.h"

#include <malloc.h>
#include <windows.h>

#include <atomic>

#include "ruvo/port/library.h"

namespace Ruvo::port {
namespace {

// Room for the filter, the stack walk and the symbol reader after a stack overflow.
constexpr ULONG kOverflowReserve = 64 * 1024;

std::atomic<FatalExceptionHandler> g_handler{nullptr};
std::atomic<uint32_t> g_report_time_limit{kDefaultFatalReportTimeLimit};
// The thread whose crash report is under way; 0 until a report begins.
std::atomic<DWORD> g_reporting_thread{0};

// The interrupted code may have set x86's alignment check, under which the handler itself would
// fault.
void ClearAlignmentCheck() {
#if defined(__x86_64__)
  asm volatile("pushfq\n\tandq $~0x40000, (%%rsp)\n\tpopfq" ::: "memory", "cc");
#endif
}

DWORD WINAPI EndAfterTimeLimit(void* seconds) {
  ::Sleep(static_cast<DWORD>(reinterpret_cast<uintptr_t>(seconds)) * 1000);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(kFatalExitCode));
  return 0;
}

void StartFatalReportTimeLimit() {
  const uint32_t seconds = g_report_time_limit.load();
  if (seconds == 0) return;
  const HANDLE timer = ::CreateThread(nullptr, 64 * 1024, EndAfterTimeLimit,
                                      reinterpret_cast<void*>(uintptr_t{seconds}),
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (timer != nullptr) ::CloseHandle(timer);
}

LONG WINAPI Filter(EXCEPTION_POINTERS* pointers) {
  ClearAlignmentCheck();
  BeginFatalReport();
  const EXCEPTION_RECORD& native = *pointers->ExceptionRecord;
  ExceptionRecord record;
  record.code = native.ExceptionCode;
  record.address = native.ExceptionAddress;
  record.parameter_count = native.NumberParameters < 4 ? native.NumberParameters : 4;
  for (uint32_t i = 0; i < record.parameter_count; ++i) {
    record.parameters[i] = native.ExceptionInformation[i];
  }
  if (const FatalExceptionHandler handler = g_handler.load()) {
    handler(record, pointers->ContextRecord);
  }
  ExitImmediately(kFatalExitCode);
}

// NT 5.1 (XP) or later; GetVersionExW tells at most the version the program declares it knows,
// which is enough for that.
bool HasLowFragmentationHeap() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}

bool UseLowFragmentationHeap() {
  if (!HasLowFragmentationHeap()) return false;
  const OpenedLibrary kernel32 = OpenLibrary(LibraryFileName(u"kernel32", u"", u"dll"));
  if (kernel32.handle == nullptr) return false;
  using SetInformation = BOOL(WINAPI*)(HANDLE, HEAP_INFORMATION_CLASS, void*, SIZE_T);
  const auto set_information = reinterpret_cast<SetInformation>(
      FindLibrarySymbol(kernel32.handle, "HeapSetInformation").address);
  ULONG low_fragmentation = 2;
  const bool done =
      set_information != nullptr &&
      set_information(reinterpret_cast<HANDLE>(_get_heap_handle()), HeapCompatibilityInformation,
                      &low_fragmentation, sizeof low_fragmentation);
  (void)CloseLibrary(kernel32.handle);
  return done;
}

void TuneHeap() {
  if (!UseLowFragmentationHeap()) _set_sbh_threshold(1016);
}

}  // namespace

// 0xFFFFFFFF, whole, to every caller.
const int kFatalExitCode = -1;

uint32_t InstallFatalExceptionHandler(FatalExceptionHandler handler) {
  static const bool heap_tuned = (TuneHeap(), true);
  (void)heap_tuned;
  g_handler.store(handler);
  // No system message box for a fault: the report says it.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(Filter);
  return InstallThreadSignalStack();
}

uint32_t InstallThreadSignalStack() {
  ULONG reserve = kOverflowReserve;
  return ::SetThreadStackGuarantee(&reserve) ? 0 : ::GetLastError();
}

// The reserve stays with the thread and goes with it.
void RemoveThreadSignalStack() {}

void SetFatalReportTimeLimit(uint32_t seconds) { g_report_time_limit.store(seconds); }

void BeginFatalReport() {
  const DWORD self = ::GetCurrentThreadId();
  DWORD reporting = 0;
  if (g_reporting_thread.compare_exchange_strong(reporting, self)) {
    StartFatalReportTimeLimit();
    return;
  }
  if (reporting == self) ExitImmediately(kFatalExitCode);
  // That report ends the process, by its own end or by its time limit.
  for (;;) ::Sleep(INFINITE);
}

// TerminateProcess runs nothing of the process: no exit handlers, no static destructors, no
// library detach.
void ExitImmediately(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // never reached; tells the compiler so
}

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace Ruvo::port
