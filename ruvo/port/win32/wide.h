// Text between the layer's UTF-16 strings and the wide strings of the Win32 calls, where wchar_t
// is a UTF-16 unit, the form of a path that the calls take whole, the error numbers the layer's
// contracts merge, and waiting for an object. For the backend's sources and tests only.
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

// The path as every call of the backend that opens, creates, renames, removes, lists or inspects a
// file hands it to the system (path.cc), so that no call stops at the length limit of plain paths
// and all of them reach the same file:
//   - a path with the \\?\ prefix, which the system takes literally, is cleaned: "/" becomes "\",
//     "." components go and ".." takes the one before it away (never the root);
//   - any other path whose absolute form reaches the limit is given as that absolute form, behind
//     \\?\ (\\?\UNC\ for a network path); a relative one is made absolute first;
//   - shorter paths, and device paths (\\.\), stay as they are.
// Fails with kErrorInvalidParameter for a NUL unit and with kErrorNameTooLong for a component
// longer than a file system takes (255 units), which the system would otherwise call not found.
[[nodiscard]] uint32_t SystemPath(std::u16string_view path, std::wstring& wide);

// A path with the \\?\ prefix cleaned as SystemPath cleans it.
std::u16string CleanPrefixedPath(std::u16string_view path);
bool HasLongPathPrefix(std::u16string_view path);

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
