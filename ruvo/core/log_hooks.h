// The log entry points as the floors below the logging library reach them: the threads of
// ruvo/sys/thread.h report their failures through them, and FatalExit (ruvo/core/fatal_exit.h)
// flushes through them. The logging library plugs its own entry points in while the program starts
// (ruvo/log/log.cc), so every program that can install a logger has them; before that, and in a
// program without the logging library, an entry goes nowhere and a flush does nothing, just as
// with no logger installed. The hooked entry points never throw.
#pragma once

#include <cstdarg>

#include "ruvo/core/buffer.h"

namespace Ruvo::IMPL {

struct LogHooks {
  void (*text)(const char16_t* channel, const wbuffer& message) noexcept;
  void (*vformat)(const char16_t* channel, const char16_t* pattern, va_list args) noexcept;
  void (*flush)() noexcept;
};

// Plugs hooks in (null: unplugs); they must outlive every call, so they live in static storage.
void SetLogHooks(const LogHooks* hooks) noexcept;

// The logging library's LogText, LogFormat and FlushLog (ruvo/log/log.h) once plugged in.
void HookedLogText(const char16_t* channel, const wbuffer& message) noexcept;
void HookedLogFormat(const char16_t* channel, const char16_t* pattern, ...) noexcept;
void HookedFlushLog() noexcept;

}  // namespace Ruvo::IMPL
