// Environment variables on Win32. Set and removed through the C runtime, which changes the
// process's environment block too, so that both getenv and the Win32 calls see the change.
#include "ruvo/port/environment.h"

#include <stdlib.h>
#include <windows.h>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {
namespace {

uint32_t Put(std::u16string_view name, std::u16string_view value) {
  std::wstring wide_name, wide_value;
  if (name.empty() || name.find(u'=') != std::u16string_view::npos ||
      !win32::ToWide(name, wide_name) || !win32::ToWide(value, wide_value)) {
    return kErrorInvalidParameter;
  }
  // An empty value removes the variable.
  const errno_t failed = _wputenv_s(wide_name.c_str(), wide_value.c_str());
  return failed == 0 ? 0 : kErrorInvalidParameter;
}

}  // namespace

std::optional<std::u16string> EnvVariable(std::u16string_view name) {
  std::wstring wide_name;
  if (name.empty() || !win32::ToWide(name, wide_name)) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();
    }
    if (size < value.size()) return win32::FromWide(value.data(), size);
    value.resize(size);
  }
}

uint32_t SetEnvVariable(std::u16string_view name, std::u16string_view value) {
  if (value.empty()) {
    // The C runtime cannot hold an empty value: the process's block takes it alone.
    std::wstring wide_name;
    if (name.empty() || name.find(u'=') != std::u16string_view::npos ||
        !win32::ToWide(name, wide_name)) {
      return kErrorInvalidParameter;
    }
    return ::SetEnvironmentVariableW(wide_name.c_str(), L"") ? 0 : ::GetLastError();
  }
  return Put(name, value);
}

uint32_t UnsetEnvVariable(std::u16string_view name) { return Put(name, u""); }

}  // namespace Ruvo::port
