/*
 * Flushes the log through the hooks on request, then ends the process.
 */
#include "ruvo/core/fatal_exit.h"

#include "ruvo/core/log_hooks.h"
#include "ruvo/port/fatal_signal.h"

namespace Ruvo {

void FatalExit(bool flush) {
  if (flush) IMPL::HookedFlushLog();
  port::ExitImmediately(port::kFatalExitCode);
}

}  // namespace Ruvo
