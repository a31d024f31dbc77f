// Removing registered files on an interruption, on Win32: a console control handler (Ctrl+C,
// Ctrl+Break, a closed console, a log-off or shut-down) removes them and then lets the system's
// default handling end the process. The handler runs on a thread of its own, so it may take the
// slots' paths while other threads register and unregister.
#include "ruvo/port/interrupt_cleanup.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

// A slot's path is written while it is kBusy and read by the handler only while it is kReady.
enum SlotState : int { kFree, kBusy, kReady };
constexpr size_t kLongestPath = 32767;  // UTF-16 units with the terminator
struct Slot {
  std::atomic<int> state{kFree};
  wchar_t path[kLongestPath];
};
constexpr int kSlotCount = 8;
Slot slots[kSlotCount];

BOOL WINAPI RemoveAndEnd(DWORD) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) ::DeleteFileW(slot.path);
  }
  return FALSE;  // the next handler, at last the system's, ends the process
}

}  // namespace

void RemoveRegisteredFilesOnInterrupt() { ::SetConsoleCtrlHandler(RemoveAndEnd, TRUE); }

int RegisterFileForRemoval(std::u16string_view path) {
  // Kept as the file calls give it to the system, so that a long name is removed too.
  std::wstring name;
  if (path.empty() || win32::SystemPath(path, name) != 0 || name.size() >= kLongestPath) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
      std::memcpy(slots[i].path, name.data(), name.size() * sizeof(wchar_t));
      slots[i].path[name.size()] = L'\0';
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
