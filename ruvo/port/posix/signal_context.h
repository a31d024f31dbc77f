// What the POSIX backend reads from the context a signal interrupted (the instruction and the
// kind of memory access that faulted) and what a fault handler must set right in its own
// processor state before it runs any other code. Internal to ruvo/port/posix.
#pragma once

#include <ucontext.h>

namespace Ruvo::port {

// The interrupted instruction; null where this processor's context is not known here.
inline const void* SignalContextInstruction(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return nullptr;
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  return nullptr;
#endif
}

// 0 for a read, 1 for a write, -1 where the context does not tell.
inline int SignalContextAccessKind(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return -1;
#if defined(__x86_64__)
  // The page-fault error code: bit 1 is set for a write.
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#elif defined(__i386__)
  return (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0 ? 1 : 0;
#else
  return -1;
#endif
}

// Turns the x86 alignment check off for the calling thread. A signal handler starts with the
// flags of the code it interrupted; with the check on, almost any code faults again, since the C
// library and the dynamic linker read misaligned on purpose. Calls nothing and cannot fault.
inline void ClearAlignmentCheck() {
#if defined(__x86_64__)
  // Below the red zone, which the surrounding code may be using.
  asm volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "andl $0xFFFBFFFF, (%%rsp)\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp"
      :
      :
      : "memory", "cc");
#elif defined(__i386__)
  asm volatile("pushfl\n\tandl $0xFFFBFFFF, (%%esp)\n\tpopfl" : : : "memory", "cc");
#endif
}

}  // namespace Ruvo::port
