// Child processes that run on their own. `CProcess` starts a program from a Windows-style command
// line (program name first) and holds what the system hands out for the child until the last copy
// of the `CProcess` lets go of it; it never waits for the child, and letting go never ends it.
// The conversion driver uses it to open each finished worksheet with the desktop's viewer.
//
// Copies share one record of the child's handles through an atomically counted share counter, so
// copies may be released on different threads; nothing else is synchronised.
//
// On POSIX the arguments of Create take the nearest meanings given by the operating-system layer
// (ruvo/port/process.h): the command line is split by the Windows rules and the program is started
// directly, never through a shell; the environment list becomes the child's whole environment;
// "start suspended" stops the child before its program runs until it is sent SIGCONT; "hidden"
// gives it a session of its own with its standard streams on /dev/null; of the extra creation
// flags only the lowering priority classes count.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ruvo/core/buffer.h"

namespace Ruvo {

namespace IMPL {
struct PROCESS_RECORD;
}  // namespace IMPL

class CProcess {
 public:
  // The extra creation flags value that adds no flag.
  static constexpr uint32_t kNoExtraFlags = 0xFFFFFFFF;

  CProcess() noexcept = default;
  CProcess(const CProcess& other) noexcept;
  CProcess(CProcess&& other) noexcept;
  // The record held before is released after the new one is taken, so a close failure of the old
  // record is thrown with the assignment already done.
  CProcess& operator=(const CProcess& other);
  CProcess& operator=(CProcess&& other);
  // The last holder closes the record; a close failure is thrown unless an exception is already
  // propagating.
  ~CProcess() noexcept(false);

  // Starts a child and returns its process id at once. The record held before is released first,
  // so a failed start (procExp, code 2) leaves the object empty.
  //   command_line:      the whole line, program name first; the program name ends at the first
  //                      blank outside double quotes, backslashes in it are literal.
  //   current_directory: the child's working directory; empty: the parent's.
  //   environment:       the child's complete environment, "name=value" each; empty: the
  //                      parent's environment is inherited.
  //   extra_flags:       creation flags added to the start (kNoExtraFlags: none).
  //   start_suspended:   the child does not run its program until it is resumed.
  //   hidden:            the child is detached from the parent's console and shows no window.
  uint32_t Create(const wbuffer& command_line, const wbuffer& current_directory,
                  const std::vector<wbuffer>& environment, uint32_t extra_flags,
                  bool start_suspended, bool hidden);

  // True before a successful Create and after a failed one.
  bool IsEmpty() const noexcept { return record_ == nullptr; }
  // The number of CProcess values sharing the record; 0 when empty.
  int32_t ShareCount() const noexcept {
    return count_ != nullptr ? count_->load(std::memory_order_acquire) : 0;
  }

 private:
  // Drops this value's share; the last sharer frees the counter and closes the record.
  void __Release();
  // Closes the record's handles and frees it; null does nothing.
  static void __CloseProcess(IMPL::PROCESS_RECORD* record);

  IMPL::PROCESS_RECORD* record_ = nullptr;
  std::atomic<int32_t>* count_ = nullptr;
};

}  // namespace Ruvo
