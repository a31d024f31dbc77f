// Call stacks on Win32 through dbghelp: StackWalk64 from the thread's CONTEXT, SymFromAddr for the
// function, SymGetLineFromAddr64 for file and line, the module's file name from the loader. The
// names of C++ functions are demangled here. dbghelp is not safe for several threads at once: one
// lock serialises every use.
#include "ruvo/port/call_stack.h"

#include <windows.h>
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

namespace Ruvo::port {
namespace {

constexpr size_t kMostFrames = 256;
constexpr size_t kLongestName = 1024;

std::mutex& DbghelpLock() {
  static std::mutex lock;
  return lock;
}

bool Initialise() {
  static const bool ready = [] {
    ::SymSetOptions(::SymGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    return ::SymInitializeW(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  return ready;
}

std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string result = plain;
  std::free(plain);
  return result;
}

std::string ModuleName(DWORD64 address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD size = ::GetModuleFileNameA(module, path, sizeof path);
  std::string name(path, size);
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void Describe(StackFrame& frame, DWORD64 address) {
  const HANDLE process = ::GetCurrentProcess();
  frame.module = ModuleName(address);
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + kLongestName];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = kLongestName;
  DWORD64 displacement = 0;
  if (::SymFromAddr(process, address, &displacement, symbol)) {
    frame.function = Demangled(symbol->Name);
  }
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD line_displacement = 0;
  if (::SymGetLineFromAddr64(process, address, &line_displacement, &line)) {
    frame.file = line.FileName != nullptr ? line.FileName : "";
    frame.line = line.LineNumber;
  }
}

}  // namespace

void PrepareCallStack() {
  const std::lock_guard hold(DbghelpLock());
  Initialise();
}

__attribute__((noinline)) std::vector<StackFrame> CallStack(const void* context) {
  const std::lock_guard hold(DbghelpLock());
  std::vector<StackFrame> frames;
  if (!Initialise()) return frames;
  CONTEXT walked;
  if (context != nullptr) {
    walked = *static_cast<const CONTEXT*>(context);
  } else {
    ::RtlCaptureContext(&walked);
  }
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = walked.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = walked.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = walked.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  const HANDLE process = ::GetCurrentProcess();
  const HANDLE thread = ::GetCurrentThread();
  // Without a context the first frame is CallStack itself.
  bool skip = context == nullptr;
  while (frames.size() < kMostFrames &&
         ::StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, thread, &frame, &walked, nullptr,
                       ::SymFunctionTableAccess64, ::SymGetModuleBase64, nullptr)) {
    if (frame.AddrPC.Offset == 0) break;
    if (skip) {
      skip = false;
      continue;
    }
    StackFrame out;
    // A return address points past its call: the call's own line is one byte before.
    const bool faulting = context != nullptr && frames.empty();
    const DWORD64 address = faulting ? frame.AddrPC.Offset : frame.AddrPC.Offset - 1;
    out.address = reinterpret_cast<const void*>(frame.AddrPC.Offset);
    Describe(out, address);
    frames.push_back(std::move(out));
  }
  return frames;
}

}  // namespace Ruvo::port
