#include "ruvo/port/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "ruvo/port/text.h"

namespace Ruvo::port {

namespace {

// The interruptions: Ctrl+C, kill's default, a closed terminal, Ctrl+\.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A fixed table, so that the handler reads only memory that is always there. A slot's path is
// written while it is kBusy and read by the handler only while it is kReady.
enum SlotState : int { kFree, kBusy, kReady };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
constexpr int kSlotCount = 8;
Slot slots[kSlotCount];
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

void RemoveAndEnd(int sig) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) unlink(slot.path);
  }
  // SA_RESETHAND has put the default action back. The signal is blocked while this handler runs,
  // so raised again it ends the process as soon as the handler returns.
  raise(sig);
}

}  // namespace

void RemoveRegisteredFilesOnInterrupt() {
  for (int sig : kSignals) {
    struct sigaction old;
    // An ignored signal stays ignored (nohup, background jobs).
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
}

int RegisterFileForRemoval(std::u16string_view path) {
  const std::string bytes = EncodeOsString(path);
  if (bytes.empty() || bytes.size() >= PATH_MAX || bytes.find('\0') != std::string::npos) {
    return -1;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
      std::memcpy(slots[i].path, bytes.c_str(), bytes.size() + 1);
      slots[i].state.store(kReady, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterFile(int slot) {
  if (slot >= 0 && slot < kSlotCount) slots[slot].state.store(kFree, std::memory_order_release);
}

}  // namespace Ruvo::port
