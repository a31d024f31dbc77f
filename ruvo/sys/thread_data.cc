#include "ruvo/sys/thread_data.h"

#include <atomic>

namespace Ruvo {
namespace {

// The registered releases, last registered first. Constant-initialised, so registering works from
// any static initialiser; entries are only ever added.
constinit std::atomic<const CThreadDataRelease*> g_releases{nullptr};

}  // namespace

CThreadDataRelease::CThreadDataRelease(void (*release)() noexcept) noexcept : release_(release) {
  const CThreadDataRelease* head = g_releases.load(std::memory_order_relaxed);
  do {
    next_ = head;
  } while (!g_releases.compare_exchange_weak(head, this, std::memory_order_release,
                                             std::memory_order_relaxed));
}

void ClearThreadData() noexcept {
  for (const CThreadDataRelease* entry = g_releases.load(std::memory_order_acquire);
       entry != nullptr; entry = entry->next_) {
    entry->release_();
  }
}

}  // namespace Ruvo
