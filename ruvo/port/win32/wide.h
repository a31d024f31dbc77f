// Text between the layer's UTF-16 strings and the wide strings of the Win32 calls, where wchar_t
// is a UTF-16 unit, the error numbers the layer's contracts merge, and waiting for an object. For the backend's sources
// only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

namespace Ruvo::port::win32 {

// The text as a NUL-terminated wide string; false when it holds a NUL unit of its own.
inline bool ToWide(std::u16string_view text, std::wstring& wide) {
  if (text.find(u'\0') != std::u16string_view::npos) return false;
  wide.assign(reinterpret_cast<const wchar_t*>(text.data()), text.size());
  return true;
}

inline std::u16string FromWide(const wchar_t* text, size_t size) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), size);
}
inline std::u16string FromWide(const std::wstring& text) {
  return FromWide(text.data(), text.size());
}

// The last error with the numbers that mean one failure of the contracts merged: a missing folder
// on the way is "not found" as a missing file is, and a name taken "already exists" whichever call
// found it so.
inline uint32_t Normalized(DWORD error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ERROR_FILE_NOT_FOUND;
    case ERROR_FILE_EXISTS:
      return ERROR_ALREADY_EXISTS;
    default:
      return error;
  }
}
inline uint32_t LastError() { return Normalized(::GetLastError()); }

// Waits for a kernel object: signalled, timed out (error 0, not signalled), or the failure.
struct WaitOutcome {
  uint32_t error = 0;
  bool signalled = false;
};
inline WaitOutcome WaitForObject(HANDLE object, uint32_t timeout_ms) {
  switch (::WaitForSingleObjectEx(object, timeout_ms, FALSE)) {
    case WAIT_OBJECT_0:
      return {0, true};
    case WAIT_TIMEOUT:
      return {0, false};
    default:
      return {static_cast<uint32_t>(::GetLastError()), false};
  }
}

}  // namespace Ruvo::port::win32
