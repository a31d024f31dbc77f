/*
 * Keeps one global pointer to a table of log functions and forwards each call through it; while
 * the pointer is null, the calls do nothing.
 */
#include "ruvo/core/log_hooks.h"

#include <atomic>

namespace Ruvo::IMPL {
namespace {

// Constant-initialised: unplugged from the first instruction on, whatever order the static
// initialisers run in.
constinit std::atomic<const LogHooks*> g_hooks{nullptr};

}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the table also sees
// what was written into it before.
void SetLogHooks(const LogHooks* hooks) noexcept { g_hooks.store(hooks, std::memory_order_release); }

void HookedLogText(const char16_t* channel, const wbuffer& message) noexcept {
  if (const LogHooks* hooks = g_hooks.load(std::memory_order_acquire)) hooks->text(channel, message);
}

void HookedLogFormat(const char16_t* channel, const char16_t* pattern, ...) noexcept {
  const LogHooks* hooks = g_hooks.load(std::memory_order_acquire);
  if (hooks == nullptr) return;
  va_list args;
  va_start(args, pattern);
  hooks->vformat(channel, pattern, args);
  va_end(args);
}

void HookedFlushLog() noexcept {
  if (const LogHooks* hooks = g_hooks.load(std::memory_order_acquire)) hooks->flush();
}

}  // namespace Ruvo::IMPL
