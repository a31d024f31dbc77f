// Call stacks on Win32 through dbghelp: StackWalk64 from the thread's CONTEXT, SymFromAddr for the
// function, SymGetLineFromAddr64 for file and line, the module's file name from the loader. dbghelp
// is not safe for several threads at once: one lock serialises every use.
//
// A function's name comes from the module's own COFF symbol table, which the GNU linker leaves in
// the image: its linkage name, demangled, is the function's full name with its namespaces and
// parameters. dbghelp's name is the fallback: the DWARF reader some dbghelp builds have names a
// function by its scopes alone (no anonymous namespace, no parameter list), and others read no
// DWARF at all.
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

// The function of module whose code holds address: the last one starting at or before it.
// start: where dbghelp says the function starts, 0 when dbghelp does not know it; then any
// function of the table is taken, else only one starting exactly there.
std::string CoffFunctionName(HMODULE module, DWORD64 address, DWORD64 start) {
  const auto base = reinterpret_cast<DWORD64>(module);
  if (address < base) return {};
  const std::vector<CoffFunction>& functions = CoffFunctions(module);
  auto after = std::upper_bound(functions.begin(), functions.end(),
                                CoffFunction{static_cast<DWORD>(address - base), {}});
  if (after == functions.begin()) return {};
  const CoffFunction& found = *(after - 1);
  if (start != 0 && base + found.rva != start) return {};
  return Demangled(found.linkage_name.c_str());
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
  const bool known = ::SymFromAddr(process, address, &displacement, symbol) != FALSE;
  if (module != nullptr) {
    frame.function = CoffFunctionName(module, address, known ? symbol->Address : 0);
  }
  if (frame.function.empty() && known) frame.function = Demangled(symbol->Name);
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
