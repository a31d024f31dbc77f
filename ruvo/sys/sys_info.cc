#include "ruvo/sys/sys_info.h"

#include <atomic>

#include "ruvo/port/thread.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo {
namespace {

// Constant-initialised, so the record may be asked for from any static initialiser.
constinit TSysInfo g_sys_info{};
constinit std::atomic<bool> g_sys_info_ready{false};
// -1 until the record is consulted; then its flag, or the one a test forced.
constinit std::atomic<int8_t> g_multiprocessor{-1};

// Gathers the facts at start-up, so that threads only ever read them.
[[maybe_unused]] const TSysInfo& g_sys_info_at_start = GetSysInfo();

}  // namespace

const TSysInfo& GetSysInfo() {
  if (!g_sys_info_ready.load(std::memory_order_acquire)) {
    CRecMutexGuard guard(InitLock);
    if (!g_sys_info_ready.load(std::memory_order_relaxed)) {
      g_sys_info.multiprocessor = GetProcessorCount() > 1 ? 1 : 0;
      g_sys_info.can_yield = port::CanYieldTimeSlice() ? 1 : 0;
      g_sys_info_ready.store(true, std::memory_order_release);
    }
  }
  return g_sys_info;
}

uint32_t GetProcessorCount() { return port::ProcessorCount(); }

void YieldThread() { port::YieldTimeSlice(); }

bool IsMultiprocessor() {
  int8_t flag = g_multiprocessor.load(std::memory_order_relaxed);
  if (flag < 0) {
    flag = static_cast<int8_t>(GetSysInfo().multiprocessor);
    int8_t unknown = -1;
    // A flag forced meanwhile wins.
    if (!g_multiprocessor.compare_exchange_strong(unknown, flag, std::memory_order_relaxed)) {
      flag = unknown;
    }
  }
  return flag != 0;
}

void IMPL::ForceMultiprocessor(int8_t flag) noexcept {
  g_multiprocessor.store(flag < 0 ? int8_t{-1} : int8_t{flag != 0}, std::memory_order_relaxed);
}

}  // namespace Ruvo
