// The calling thread and the processors on Win32. SwitchToThread and GetMaximumProcessorCount are
// looked up in kernel32 once, at run time, with Sleep(1) and GetSystemInfo where a system lacks
// them; the processor count is the lower of that and the process's affinity.
#include "ruvo/port/thread.h"

#include <windows.h>

#include <algorithm>
#include <bit>

#include "ruvo/port/error.h"

namespace Ruvo::port {

constinit thread_local uint32_t current_thread_id = 0;

namespace {

using SwitchToThreadFunction = BOOL(WINAPI*)();
using MaximumProcessorCountFunction = DWORD(WINAPI*)(WORD group);

template <typename Function>
Function Kernel32Function(const char* name) {
  const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

SwitchToThreadFunction SwitchToThreadEntry() {
  static const SwitchToThreadFunction entry =
      Kernel32Function<SwitchToThreadFunction>("SwitchToThread");
  return entry;
}

uint32_t CountProcessors() {
  uint32_t count = 0;
  if (const auto maximum =
          Kernel32Function<MaximumProcessorCountFunction>("GetMaximumProcessorCount")) {
    count = maximum(ALL_PROCESSOR_GROUPS);
  }
  if (count == 0) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    count = info.dwNumberOfProcessors;
  }
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    count = std::min<uint32_t>(count, std::popcount(static_cast<uint64_t>(process_mask)));
  }
  return std::max<uint32_t>(count, 1);
}

}  // namespace

uint32_t FindCurrentThreadId() noexcept {
  current_thread_id = ::GetCurrentThreadId();
  return current_thread_id;
}

bool IsSingleThreadedProcess() noexcept { return false; }

bool CanYieldTimeSlice() noexcept { return SwitchToThreadEntry() != nullptr; }

void YieldTimeSlice() noexcept {
  if (const SwitchToThreadFunction yield = SwitchToThreadEntry()) {
    yield();
  } else {
    ::Sleep(1);
  }
}

uint32_t ProcessorCount() noexcept {
  static const uint32_t count = CountProcessors();
  return count;
}

NewTlsSlotResult NewTlsSlot() {
  const DWORD index = ::TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return {0, kErrorNoMoreSlots};
  return {index, 0};
}

TlsValue GetTlsSlotValue(uint32_t index) {
  // A null value and a failure differ only in the last error.
  const DWORD saved = ::GetLastError();
  ::SetLastError(ERROR_SUCCESS);
  void* value = ::TlsGetValue(index);
  const DWORD error = value == nullptr ? ::GetLastError() : ERROR_SUCCESS;
  ::SetLastError(saved);
  return {value, error};
}

uint32_t SetTlsSlotValue(uint32_t index, void* value) {
  return ::TlsSetValue(index, value) ? 0 : ::GetLastError();
}

uint32_t FreeTlsSlot(uint32_t index) { return ::TlsFree(index) ? 0 : ::GetLastError(); }

}  // namespace Ruvo::port
