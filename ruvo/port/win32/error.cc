// Errors on Win32: the thread's last error and FormatMessageW's text for a number.
#include "ruvo/port/error.h"

#include <windows.h>

#include <cerrno>

namespace Ruvo::port {

const uint32_t kErrorInvalidParameter = ERROR_INVALID_PARAMETER;
const uint32_t kErrorInsufficientBuffer = ERROR_INSUFFICIENT_BUFFER;
const uint32_t kErrorNotFound = ERROR_FILE_NOT_FOUND;
const uint32_t kErrorAlreadyExists = ERROR_ALREADY_EXISTS;
const uint32_t kErrorAccessDenied = ERROR_ACCESS_DENIED;
// Windows itself answers an open of a directory with "access denied"; the file calls tell the two
// apart and give this number for a directory.
const uint32_t kErrorIsDirectory = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED, newer than the headers
const uint32_t kErrorNotSupported = ERROR_NOT_SUPPORTED;
const uint32_t kErrorBrokenPipe = ERROR_BROKEN_PIPE;
const uint32_t kErrorInUse = ERROR_SHARING_VIOLATION;
// Windows itself calls such a name invalid (ERROR_INVALID_NAME, counted as not found); the file
// calls find it too long before they ask the system (win32::SystemPath).
const uint32_t kErrorNameTooLong = ERROR_FILENAME_EXCED_RANGE;
// What the system gives for a name whose reparse points it stops following.
const uint32_t kErrorLinkLoop = ERROR_CANT_RESOLVE_FILENAME;
// "The directory name is invalid": what the system says of a file named as a folder.
const uint32_t kErrorNotDirectory = ERROR_DIRECTORY;
const uint32_t kErrorMoreData = ERROR_MORE_DATA;
const uint32_t kErrorBadFormat = ERROR_BAD_EXE_FORMAT;
const uint32_t kErrorTooManyPosts = ERROR_TOO_MANY_POSTS;
const uint32_t kErrorNoMoreSlots = ERROR_NO_MORE_ITEMS;  // what TlsAlloc sets when it runs out
const uint32_t kErrorDeadlock = ERROR_POSSIBLE_DEADLOCK;

uint32_t LastErrorNumber() { return ::GetLastError(); }

void SetLastErrorNumber(uint32_t number) { ::SetLastError(number); }

// The C runtime maps the system's number of a failed write or close to one of a few of its own;
// each goes back to the usual system number of its meaning. A write refused with
// ERROR_ACCESS_DENIED (a read-only handle, a locked range) becomes EBADF, which a stream over an
// open handle meets for no other reason. Any other means a device that failed in a way the
// runtime does not say.
uint32_t ErrorNumberOfCLibrary(int c_error) {
  switch (c_error) {
    case 0:
      return 0;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EACCES:
    case EBADF:
      return ERROR_ACCESS_DENIED;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::u16string ErrorText(uint32_t number) {
  const DWORD saved = ::GetLastError();
  wchar_t* text = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, number, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string result;
  if (size != 0 && text != nullptr) result.assign(reinterpret_cast<const char16_t*>(text), size);
  if (text != nullptr) ::LocalFree(text);
  ::SetLastError(saved);
  return result;
}

}  // namespace Ruvo::port
