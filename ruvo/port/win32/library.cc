// Run-time libraries on Win32: LoadLibraryExW, GetProcAddress, FreeLibrary. A library's file name
// is name + suffix + "." + extension ("icuuc", "72", "dll" gives "icuuc72.dll"); a bare name is
// found through the system's search for DLLs. The loader's message is FormatMessageW's text.
#include "ruvo/port/library.h"

#include <windows.h>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

LoaderStatus Failure(uint32_t error) { return LoaderStatus{false, error, ErrorText(error)}; }

}  // namespace

std::u16string LibraryFileName(std::u16string_view name, std::u16string_view suffix,
                               std::u16string_view extension) {
  std::u16string file(name);
  file += suffix;
  if (!extension.empty()) file.append(u".").append(extension);
  return file;
}

OpenedLibrary OpenLibrary(std::u16string_view file_name) {
  OpenedLibrary opened;
  std::wstring wide;
  if (file_name.empty() || !win32::ToWide(file_name, wide)) {
    opened.status = Failure(kErrorInvalidParameter);
    return opened;
  }
  // No message box for a library that cannot be loaded: the caller is told instead.
  DWORD old_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  const HMODULE module = ::LoadLibraryW(wide.c_str());
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(old_mode, nullptr);
  if (module == nullptr) {
    opened.status = Failure(win32::Normalized(error));
    return opened;
  }
  opened.handle = module;
  return opened;
}

FoundSymbol FindLibrarySymbol(LibraryHandle handle, const char* name) {
  FoundSymbol found;
  if (handle == nullptr || name == nullptr) {
    found.status = Failure(kErrorInvalidParameter);
    return found;
  }
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle), name);
  if (address == nullptr) {
    found.status = Failure(::GetLastError());
    return found;
  }
  found.address = reinterpret_cast<void*>(address);
  return found;
}

LoaderStatus CloseLibrary(LibraryHandle handle) {
  if (handle == nullptr) return Failure(kErrorInvalidParameter);
  if (!::FreeLibrary(static_cast<HMODULE>(handle))) return Failure(::GetLastError());
  return LoaderStatus{};
}

}  // namespace Ruvo::port
