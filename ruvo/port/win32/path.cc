// Paths on Win32: "\\" separates, "/" is written as "\\" when normalised, and a colon ends a drive.
// FullPath is the system's GetFullPathNameW, which works on the text alone: a ".." removes the
// component before it even where that is a link.
#include "ruvo/port/path.h"

#include <windows.h>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {

const char16_t kPathSeparator = u'\\';
const std::u16string_view kPathDirEnds = u"\\/:";
const std::u16string_view kPathAltSeparators = u"/";

namespace {

constexpr size_t kShortPathLimit = 260;    // MAX_PATH: the calls take shorter paths whole
constexpr size_t kLongestPath = 32766;     // what the prefix lets through
constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string_view LongPathPrefix(std::u16string_view full) {
  if (full.size() < kShortPathLimit || full.size() > kLongestPath) return {};
  // Network paths and prefixed ones begin with two separators and stay as they are.
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) return {};
  return kLongPathPrefix;
}

uint32_t FullPath(std::u16string_view path, std::u16string& full) {
  std::wstring wide;
  if (path.empty() || !win32::ToWide(path, wide)) return kErrorInvalidParameter;
  std::wstring result(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(result.size()),
                                          result.data(), nullptr);
    if (size == 0) return ::GetLastError();
    if (size < result.size()) {
      result.resize(size);
      break;
    }
    result.resize(size);
  }
  // Runs of separators after the start (where two mean a network path) become one.
  std::u16string out;
  out.reserve(result.size());
  for (size_t i = 0; i < result.size(); ++i) {
    const char16_t c = static_cast<char16_t>(result[i]);
    if (i > 1 && IsSeparator(c) && IsSeparator(out.back())) continue;
    out.push_back(c);
  }
  full = std::move(out);
  return 0;
}

uint32_t FinalLinkTarget(std::u16string_view path, std::u16string& target) {
  // The system follows links of every component itself, the last one included.
  target.assign(path);
  return 0;
}

bool IsDirectory(std::u16string_view path) {
  std::wstring wide;
  if (!win32::ToWide(path, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t MakeDirectory(std::u16string_view path) {
  std::wstring wide;
  if (!win32::ToWide(path, wide)) return kErrorInvalidParameter;
  return ::CreateDirectoryW(wide.c_str(), nullptr) ? 0 : win32::LastError();
}

uint32_t CurrentDirectory(std::u16string& dir) {
  std::wstring result(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(result.size()), result.data());
    if (size == 0) return ::GetLastError();
    if (size < result.size()) {
      dir = win32::FromWide(result.data(), size);
      return 0;
    }
    result.resize(size);
  }
}

}  // namespace Ruvo::port
