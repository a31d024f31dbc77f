// The library's log entry points and the process's logger slot. Code with something to report
// calls LogFormat or LogText with a dotted channel name ("util.errhnd"); the entry goes, with
// severity 5, to the logger installed with SetLogger, and the logger is flushed at once. With no
// logger installed (the window program installs none) the entry points do nothing.
//
// The slot and its lock are constant-initialised, so the entry points work from static
// initialisers and from the fatal-error handlers at any time; the slot lets go of its logger at
// process exit. The entry points never throw.
//
// The floors below the logging library (threads, FatalExit) reach these entry points through
// ruvo/core/log_hooks.h, which this library plugs in while the program starts.
#pragma once

#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/log/logger.h"

namespace Ruvo {

// The severity of every entry the library writes.
inline constexpr int32_t kLibraryLogSeverity = 5;

// Installs logger (empty: none) and returns the one it replaces.
std::shared_ptr<CLogger> SetLogger(std::shared_ptr<CLogger> logger);
std::shared_ptr<CLogger> GetLogger();

// Formats the message (wide printf, see ruvo/core/wide_printf.h) within the logger's maximum
// message length, posts it and flushes. Only when a logger is installed, its threshold is at most
// 5 and it has a sink; then the message is formatted too.
void LogFormat(const char16_t* channel, const char16_t* pattern, ...) noexcept;
// The same without formatting.
void LogText(const char16_t* channel, const wbuffer& message) noexcept;
// Flushes the installed logger, if any.
void FlushLog() noexcept;

}  // namespace Ruvo
