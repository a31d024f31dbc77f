// `FatalExit`, how the library ends the process after a failure nothing can handle: at once, with
// exit code -1 (port::kFatalExitCode: 0xFFFFFFFF on Windows, 255 where the exit status keeps 8
// bits), without running exit handlers or static destructors. The handlers that report such
// failures stand higher up (ruvo/fatal/fatal_handlers.h); this end of the process sits here so
// that every floor of the library can reach it.
#pragma once

namespace Ruvo {

// Flushes the log when asked to (through ruvo/core/log_hooks.h), then ends the process at once
// with port::kFatalExitCode.
[[noreturn]] void FatalExit(bool flush);

}  // namespace Ruvo
