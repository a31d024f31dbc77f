// The calling thread and the processors, on POSIX:
//   - a thread's id is its kernel thread id (gettid), found again in a child made by fork;
//   - a process is single-threaded while the C library says so (__libc_single_threaded): from
//     start until it first makes a thread;
//   - a time slice is given up with sched_yield;
//   - the processor count is the number of processors in the calling thread's affinity mask
//     (sched_getaffinity; a thread starts with the mask of the thread that made it, so this is
//     the process's unless a thread was pinned), else the number online;
//   - a thread-local slot is a pthread key.
#include "ruvo/port/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace Ruvo::port {
namespace {

// A child made by fork has a new id: its one thread drops the one it kept.
void ForgetThreadId() { current_thread_id = 0; }

}  // namespace

bool IsSingleThreadedProcess() noexcept { return __libc_single_threaded != 0; }

// gettid is a system call; each thread keeps its id after asking once.
constinit thread_local uint32_t current_thread_id = 0;

uint32_t FindCurrentThreadId() noexcept {
  static const bool fork_handler = (pthread_atfork(nullptr, nullptr, ForgetThreadId), true);
  (void)fork_handler;
  current_thread_id = static_cast<uint32_t>(gettid());
  return current_thread_id;
}

bool CanYieldTimeSlice() noexcept { return true; }

void YieldTimeSlice() noexcept { sched_yield(); }

uint32_t ProcessorCount() noexcept {
  // The mask must be as wide as the kernel's; start with the usual size and widen on EINVAL.
  for (int width = CPU_SETSIZE; width <= (1 << 20); width *= 2) {
    cpu_set_t* set = CPU_ALLOC(width);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(width);
    const bool ok = sched_getaffinity(0, bytes, set) == 0;
    const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (ok && count > 0) return static_cast<uint32_t>(count);
    if (ok || errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

static_assert(std::is_unsigned_v<pthread_key_t> && sizeof(pthread_key_t) <= sizeof(uint32_t));

NewTlsSlotResult NewTlsSlot() {
  NewTlsSlotResult result;
  pthread_key_t key;
  const int error = pthread_key_create(&key, nullptr);
  if (error != 0) {
    result.error = static_cast<uint32_t>(error);
  } else {
    result.index = key;
  }
  return result;
}

TlsValue GetTlsSlotValue(uint32_t index) {
  return TlsValue{pthread_getspecific(static_cast<pthread_key_t>(index)), 0};
}

uint32_t SetTlsSlotValue(uint32_t index, void* value) {
  return static_cast<uint32_t>(pthread_setspecific(static_cast<pthread_key_t>(index), value));
}

uint32_t FreeTlsSlot(uint32_t index) {
  return static_cast<uint32_t>(pthread_key_delete(static_cast<pthread_key_t>(index)));
}

}  // namespace Ruvo::port
