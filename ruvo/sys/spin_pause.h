// The processor's hint for one round of a spin-wait loop: the spinning acquisitions of the
// recursive lock use it between attempts, and so may any thread that looks a moment for another
// before it sleeps. It is no system call and gives up no time slice; it keeps a spinning core
// from flooding the memory bus and lets a sibling hardware thread (perhaps the one awaited) run.
#pragma once

namespace Ruvo {

inline void SpinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

}  // namespace Ruvo
