#include "ruvo/log/log.h"

#include <cstdarg>
#include <utility>

#include "ruvo/core/log_hooks.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo {
namespace {

// Both constant-initialised: usable from any static initialiser and from the fatal-error
// handlers; the slot lets go of its logger when the static destructors run.
constinit CRecMutex g_slot_lock;
constinit std::shared_ptr<CLogger> g_logger;

// The installed logger when it takes the library's entries; under the slot lock.
CLogger* TakingLogger() {
  CLogger* logger = g_logger.get();
  if (logger == nullptr || logger->Threshold() > kLibraryLogSeverity || !logger->HasSinks()) {
    return nullptr;
  }
  return logger;
}

void VLogFormat(const char16_t* channel, const char16_t* pattern, va_list args) noexcept {
  try {
    CRecMutexGuard guard(g_slot_lock);
    if (CLogger* logger = TakingLogger()) {
      wbuffer message;
      message.vformat(logger->MaxMessageLength(), pattern, args);
      logger->Post(kLibraryLogSeverity, wbuffer::view(channel), message);
      logger->Flush();
    }
  } catch (...) {
  }
}

// The floors below reach the entry points through these (ruvo/core/log_hooks.h). Plugged in by
// the unit that holds the slot: a program that can install a logger always has them.
constexpr IMPL::LogHooks kLogHooks{&LogText, &VLogFormat, &FlushLog};
const bool g_log_hooks_plugged = (IMPL::SetLogHooks(&kLogHooks), true);

}  // namespace

std::shared_ptr<CLogger> SetLogger(std::shared_ptr<CLogger> logger) {
  CRecMutexGuard guard(g_slot_lock);
  std::swap(g_logger, logger);
  return logger;
}

std::shared_ptr<CLogger> GetLogger() {
  CRecMutexGuard guard(g_slot_lock);
  return g_logger;
}

void LogFormat(const char16_t* channel, const char16_t* pattern, ...) noexcept {
  va_list args;
  va_start(args, pattern);
  VLogFormat(channel, pattern, args);
  va_end(args);
}

void LogText(const char16_t* channel, const wbuffer& message) noexcept {
  try {
    CRecMutexGuard guard(g_slot_lock);
    if (CLogger* logger = TakingLogger()) {
      logger->Post(kLibraryLogSeverity, wbuffer::view(channel), message);
      logger->Flush();
    }
  } catch (...) {
  }
}

void FlushLog() noexcept {
  try {
    CRecMutexGuard guard(g_slot_lock);
    if (g_logger) g_logger->Flush();
  } catch (...) {
  }
}

}  // namespace Ruvo
