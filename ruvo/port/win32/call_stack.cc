// Call stacks on Win32 through dbghelp: StackWalk64 from the thread's CONTEXT, SymFromAddr for the
// function, SymGetLineFromAddr64 for file and line, the module's file name from the loader. dbghelp
// is not safe for several threads at once: one lock serialises every use.
//
// A function's name comes from the module's own COFF symbol table, which the GNU linker leaves in
// the image: its linkage name, demangled, is the function's full name with its namespaces and
// parameters. dbghelp's name is the fallback: the DWARF reader some dbghelp builds have names a
// function by its scopes alone (no anonymous namespace, no parameter list), and others read no
// DWARF at all.
//
// A symbol tells where a function starts, not where it ends. What bounds a function is its entry
// in the image's exception directory (.pdata), which the compiler writes for every function it
// makes and the system itself unwinds by: a name is given only to an address within the entry of
// the function named. Code without an entry, such as the compiler's stack probe (___chkstk_ms,
// written by hand and without a symbol of function type), gets none, where the nearest symbol
// below it would name some unrelated function.
//
// A fault can stop in such code, and the probe is where a stack overflow with frames larger than
// a page faults. The system's rule for code without unwind data, a leaf whose return address is
// at the stack pointer, does not hold for the probe, which has saved two registers first; so the
// walk leaves that frame itself, by the first stack slot that holds a return address, and goes on
// from there.
#include "ruvo/port/call_stack.h"

#include <windows.h>
#include <dbghelp.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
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

// A function of a module's COFF symbol table: where it starts, relative to the module's base.
struct CoffFunction {
  DWORD rva;
  std::string linkage_name;
  bool operator<(const CoffFunction& other) const { return rva < other.rva; }
};

// Undefined and absolute symbols have no section.
constexpr DWORD kCoffFunctionType = 0x20;

// The functions of the symbol table of image, a whole image file of size bytes, by address.
std::vector<CoffFunction> ReadCoffFunctions(const unsigned char* image, size_t size) {
  std::vector<CoffFunction> functions;
  const auto fits = [size](size_t offset, size_t length) {
    return offset <= size && length <= size - offset;
  };
  IMAGE_DOS_HEADER dos;
  if (!fits(0, sizeof dos)) return functions;
  std::memcpy(&dos, image, sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || !fits(dos.e_lfanew, sizeof nt)) return functions;
  std::memcpy(&nt, image + dos.e_lfanew, sizeof nt);
  const IMAGE_FILE_HEADER& header = nt.FileHeader;
  if (nt.Signature != IMAGE_NT_SIGNATURE || header.PointerToSymbolTable == 0) return functions;
  const size_t sections_at =
      dos.e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + header.SizeOfOptionalHeader;
  const size_t symbols_at = header.PointerToSymbolTable;
  const size_t strings_at = symbols_at + size_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
  if (!fits(sections_at, size_t{header.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER)) ||
      !fits(symbols_at, strings_at - symbols_at) || !fits(strings_at, 4)) {
    return functions;
  }
  const size_t strings_end = std::min(size, strings_at + [&] {
    DWORD length;
    std::memcpy(&length, image + strings_at, 4);
    return size_t{length};
  }());
  for (DWORD i = 0; i < header.NumberOfSymbols; ++i) {
    IMAGE_SYMBOL symbol;
    std::memcpy(&symbol, image + symbols_at + size_t{i} * IMAGE_SIZEOF_SYMBOL, sizeof symbol);
    i += symbol.NumberOfAuxSymbols;
    if (symbol.Type != kCoffFunctionType || symbol.SectionNumber <= 0 ||
        symbol.SectionNumber > header.NumberOfSections) {
      continue;
    }
    std::string name;
    if (symbol.N.Name.Short != 0) {
      const char* short_name = reinterpret_cast<const char*>(symbol.N.ShortName);
      name.assign(short_name, strnlen(short_name, sizeof symbol.N.ShortName));
    } else {
      const size_t at = strings_at + symbol.N.Name.Long;
      if (at >= strings_end) continue;
      const char* long_name = reinterpret_cast<const char*>(image + at);
      name.assign(long_name, strnlen(long_name, strings_end - at));
    }
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section,
                image + sections_at + size_t{symbol.SectionNumber - 1U} * sizeof section,
                sizeof section);
    functions.push_back({section.VirtualAddress + symbol.Value, std::move(name)});
  }
  std::sort(functions.begin(), functions.end());
  return functions;
}

// The COFF functions of module, read from its file once (under the dbghelp lock).
const std::vector<CoffFunction>& CoffFunctions(HMODULE module) {
  static std::map<HMODULE, std::vector<CoffFunction>> read;
  const auto [entry, fresh] = read.try_emplace(module);
  if (!fresh) return entry->second;
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return entry->second;
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return entry->second;
  LARGE_INTEGER size{};
  const HANDLE mapping =
      ::GetFileSizeEx(file, &size)
          ? ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)
          : nullptr;
  if (mapping != nullptr) {
    if (const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
      entry->second = ReadCoffFunctions(static_cast<const unsigned char*>(view),
                                        static_cast<size_t>(size.QuadPart));
      ::UnmapViewOfFile(view);
    }
    ::CloseHandle(mapping);
  }
  ::CloseHandle(file);
  return entry->second;
}

// The code of the function that holds an address, as its unwind entry bounds it.
struct FunctionCode {
  DWORD64 start = 0;
  DWORD64 end = 0;  // 0: none, the address is in code without unwind data
};

FunctionCode CodeHolding(DWORD64 address) {
  DWORD64 base = 0;
  const RUNTIME_FUNCTION* entry = ::RtlLookupFunctionEntry(address, &base, nullptr);
  if (entry == nullptr) return {};
  return {base + entry->BeginAddress, base + entry->EndAddress};
}

// The function of module whose code holds address: the last one of the table starting at or
// before it, and within the same code.
std::string CoffFunctionName(HMODULE module, DWORD64 address, const FunctionCode& code) {
  const auto base = reinterpret_cast<DWORD64>(module);
  if (code.end == 0) return {};
  const std::vector<CoffFunction>& functions = CoffFunctions(module);
  auto after = std::upper_bound(functions.begin(), functions.end(),
                                CoffFunction{static_cast<DWORD>(address - base), {}});
  if (after == functions.begin()) return {};
  const CoffFunction& found = *(after - 1);
  if (base + found.rva < code.start) return {};
  return Demangled(found.linkage_name.c_str());
}

// Whether dbghelp's symbol holds address: by the size dbghelp knows, else (a public symbol, whose
// size it does not know) by starting within the same code.
bool SymbolHolds(const SYMBOL_INFO& symbol, DWORD64 address, const FunctionCode& code) {
  if (symbol.Address > address) return false;
  if (symbol.Size != 0) return address - symbol.Address < symbol.Size;
  return code.end != 0 && symbol.Address >= code.start;
}

HMODULE ModuleOf(DWORD64 address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

std::string ModuleName(HMODULE module) {
  if (module == nullptr) return {};
  char path[MAX_PATH];
  const DWORD size = ::GetModuleFileNameA(module, path, sizeof path);
  std::string name(path, size);
  const size_t slash = name.find_last_of("\\/");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void Describe(StackFrame& frame, DWORD64 address) {
  const HANDLE process = ::GetCurrentProcess();
  const HMODULE module = ModuleOf(address);
  frame.module = ModuleName(module);
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + kLongestName];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = kLongestName;
  DWORD64 displacement = 0;
  const FunctionCode code = CodeHolding(address);
  if (module != nullptr) frame.function = CoffFunctionName(module, address, code);
  if (frame.function.empty() && ::SymFromAddr(process, address, &displacement, symbol) &&
      SymbolHolds(*symbol, address, code)) {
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

// The length of an indirect near call (FF /2) by its ModRM byte and the byte after it (SIB where
// there is one); 0 when the ModRM byte is not one of a call.
int IndirectCallLength(unsigned char modrm, unsigned char sib) {
  if ((modrm >> 3 & 7) != 2) return 0;
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  switch (mod) {
    case 0:
      if (rm == 5) return 6;  // [rip + disp32]
      if (rm == 4) return (sib & 7) == 5 ? 7 : 3;
      return 2;
    case 1: return rm == 4 ? 4 : 3;
    case 2: return rm == 4 ? 7 : 6;
    default: return 2;  // a register
  }
}

// Whether a call instruction ends at address, within code (starting at start): a direct call
// (E8 rel32) or an indirect one, with or without a REX prefix.
bool FollowsCall(DWORD64 address, DWORD64 start) {
  const auto* at = reinterpret_cast<const unsigned char*>(address);
  const DWORD64 room = address - start;
  if (room >= 5 && at[-5] == 0xE8) return true;
  for (int length = 2; length <= 8 && static_cast<DWORD64>(length) <= room; ++length) {
    const unsigned char* call = at - length;
    const bool rex = (call[0] & 0xF0) == 0x40;
    if (rex) ++call;
    if (call[0] == 0xFF && length >= (rex ? 3 : 2) &&
        IndirectCallLength(call[1], length >= (rex ? 4 : 3) ? call[2] : 0) + rex == length) {
      return true;
    }
  }
  return false;
}

// Leaves a frame of code without unwind data: the return address is the first of the stack's
// first slots that a call of a function with unwind data ends at. A leaf as the system's rule has
// it returns through the first slot; the stack probe has two registers above it. False when
// none of the slots is one. The slots are read as the walk reads the stack, safely, since the
// fault may have come from a stack pointer that points nowhere.
constexpr int kLeafSlots = 8;

bool LeaveFrameWithoutUnwindData(CONTEXT& context) {
  for (int slot = 0; slot < kLeafSlots; ++slot) {
    const DWORD64 at = context.Rsp + 8 * slot;
    DWORD64 value = 0;
    if (!::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(at), &value,
                             sizeof value, nullptr)) {
      return false;
    }
    const FunctionCode caller = CodeHolding(value);
    if (caller.end != 0 && FollowsCall(value, caller.start)) {
      context.Rip = value;
      context.Rsp = at + 8;
      return true;
    }
  }
  return false;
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
    if (CodeHolding(walked.Rip).end == 0) {
      StackFrame out;
      out.address = reinterpret_cast<const void*>(walked.Rip);
      Describe(out, walked.Rip);
      frames.push_back(std::move(out));
      if (!LeaveFrameWithoutUnwindData(walked)) return frames;
    }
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
