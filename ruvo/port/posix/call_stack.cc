// Call stacks on POSIX: the C library's unwinder (backtrace, driven by the modules' unwind tables,
// across a signal frame too) walks the stack and elfutils' libdw reads the symbol tables and the
// DWARF line tables of the loaded modules.
#include "ruvo/port/call_stack.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ruvo/port/posix/signal_context.h"

namespace Ruvo::port {
namespace {

// Deeper frames (a runaway recursion) add nothing a reader could use.
constexpr int kMaxFrames = 128;

// Debug information is read from the modules themselves: looking for separate files could ask a
// debuginfod server over the network, which a crashing process must not wait for.
int NoSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                        GElf_Word, char**) {
  return -1;
}

char* g_no_debuginfo_path = nullptr;
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, NoSeparateDebugInfo, nullptr,
                                   &g_no_debuginfo_path};

struct DwflDeleter {
  void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};

std::string Demangled(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (demangled == nullptr) return name;
  std::string result(demangled);
  std::free(demangled);
  return result;
}

std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// exact: the address is the faulting instruction itself; otherwise it is a return address,
// whose call lies one byte before it.
void Symbolise(Dwfl* dwfl, StackFrame& frame, bool exact) {
  if (dwfl == nullptr) return;
  const Dwarf_Addr pc = reinterpret_cast<uintptr_t>(frame.address) - (exact ? 0 : 1);
  Dwfl_Module* module = dwfl_addrmodule(dwfl, pc);
  if (module == nullptr) return;
  if (const char* name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr)) {
    frame.module = BaseName(name);
  }
  if (const char* symbol = dwfl_module_addrname(module, pc)) frame.function = Demangled(symbol);
  if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
    int number = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
      frame.file = file;
      frame.line = number > 0 ? static_cast<uint32_t>(number) : 0;
    }
  }
}

std::unique_ptr<Dwfl, DwflDeleter> OpenSymbols() {
  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&kCallbacks));
  if (!dwfl) return nullptr;
  dwfl_report_begin(dwfl.get());
  const int failed = dwfl_linux_proc_report(dwfl.get(), getpid());
  if (dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0 || failed != 0) return nullptr;
  return dwfl;
}

}  // namespace

__attribute__((noinline)) std::vector<StackFrame> CallStack(const void* context) {
  void* addresses[kMaxFrames];
  const int count = backtrace(addresses, kMaxFrames);
  // The walk starts in this function (or in a sanitizer's wrapper of backtrace); the frames
  // wanted start at the caller's return address, or, across a signal frame, at the
  // interrupted instruction.
  const void* interrupted = SignalContextInstruction(context);
  const void* start = context != nullptr ? interrupted : __builtin_return_address(0);
  int first = count;
  for (int i = 0; i < count; ++i) {
    if (addresses[i] == start) {
      first = i;
      break;
    }
  }
  if (context == nullptr && first == count) first = count > 1 ? 1 : count;
  std::vector<StackFrame> frames;
  if (context != nullptr && first == count) {
    if (interrupted == nullptr) return frames;
    frames.emplace_back().address = interrupted;
  }
  for (int i = first; i < count; ++i) {
    if (addresses[i] != nullptr) frames.emplace_back().address = addresses[i];
  }
  const auto dwfl = OpenSymbols();
  for (size_t i = 0; i < frames.size(); ++i) {
    Symbolise(dwfl.get(), frames[i], context != nullptr && i == 0);
  }
  return frames;
}

void PrepareCallStack() {
  // The first walk loads the unwinder's library.
  void* address = nullptr;
  backtrace(&address, 1);
}

}  // namespace Ruvo::port
