// The call stack of the calling thread, frame by frame, with what the program's symbols tell of
// each: the function's name and, where the module has debug information, the source file and
// line. The crash reports of ruvo/fatal/fatal_handlers.h print it.
//
// Symbolising allocates memory and reads files; from a signal handler it is done on a best-effort
// basis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Ruvo::port {

struct StackFrame {
  const void* address = nullptr;  // the instruction: the faulting one, else a return address
  std::string module;             // the module's file name without its folder; empty: unknown
  std::string function;           // demangled where possible; empty: unknown
  std::string file;               // empty without debug information
  uint32_t line = 0;
};

// The calling thread's frames, innermost first. With a context handed to a fatal exception
// handler (ruvo/port/fatal_signal.h) the walk starts at the instruction that faulted; without
// one, at the caller of CallStack. Empty when the stack cannot be walked.
std::vector<StackFrame> CallStack(const void* context);

// Loads what the walk needs, so that a later walk from a signal handler does not have to.
void PrepareCallStack();

}  // namespace Ruvo::port
