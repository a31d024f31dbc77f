// The failure texts of the synchronisation classes (semaphore, event, thread-local slot): a first
// line naming the operation, then the system error number and its text under one of two label
// pairs. Internal to ruvo/sys.
#pragma once

#include <cstdint>
#include <exception>

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"

namespace Ruvo::IMPL {

struct SysErrorLabels {
  const char16_t* number;
  const char16_t* desc;
};

// Creating, closing, raising, resetting and thread-local slots.
inline constexpr SysErrorLabels kSysCallLabels{u"  sys error code = ", u"  sys error desc = "};
// Waiting and releasing.
inline constexpr SysErrorLabels kSysWaitLabels{u"  system error = ", u"  error desc   = "};

// head is the first line with its line feed; prefix holds detail lines that come before the
// error lines (empty for most).
template <class Exp>
[[noreturn]] void ThrowSysFailure(int32_t code, const char16_t* head, const SysErrorLabels& labels,
                                  uint32_t error, const wbuffer& prefix = wbuffer()) {
  wbuffer text(head);
  text.append(prefix);
  AppendSysErrorLines(text, labels.number, labels.desc, error);
  throw Exp(code, text);
}

// For destructors: throws only when the close failed and no exception is propagating, since a
// second exception thrown during unwinding would end the process.
template <class Exp>
void ReportCloseFailure(int32_t code, const char16_t* head, uint32_t error,
                        const wbuffer& prefix = wbuffer()) {
  if (error == 0 || std::uncaught_exceptions() > 0) return;
  ThrowSysFailure<Exp>(code, head, kSysCallLabels, error, prefix);
}

}  // namespace Ruvo::IMPL
