// Paths on Win32: "\\" separates, "/" is written as "\\" when normalised, and a colon ends a drive.
// FullPath is the system's GetFullPathNameW, which works on the text alone: a ".." removes the
// component before it even where that is a link. The system does the same with every path it is
// given before it meets a link, so the name is that of the file the system opens. A path with the
// \\?\ prefix is cleaned here instead (SystemPath), so that the name read through it is the one
// written through it.
//
// FinalLinkTarget reads the reparse points the system makes links of: symbolic links and
// junctions (mount points). Where the file it reaches has another name for the system, that name
// is taken, so that a link the system does not show as one is followed too.
#include "ruvo/port/path.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ruvo/port/win32/wide.h"

namespace Ruvo::port {

const char16_t kPathSeparator = u'\\';
const std::u16string_view kPathDirEnds = u"\\/:";
const std::u16string_view kPathAltSeparators = u"/";

namespace {

constexpr size_t kShortPathLimit = 260;    // MAX_PATH: the calls take shorter paths whole
constexpr size_t kLongestPath = 32766;     // what the prefix lets through
constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";
constexpr std::u16string_view kUncPrefix = u"\\\\?\\UNC\\";
// A folder's path must leave room for an 8.3 name (MAX_PATH - 12), so the backend's own calls
// prefix paths from this length on.
constexpr size_t kPlainPathLimit = 248;
constexpr size_t kLongestComponent = 255;  // UTF-16 units in one name (NTFS, FAT32, exFAT)
// The system follows at most 63 reparse points in one name.
constexpr int kMaxLinks = 63;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Whether text starts with prefix, the ASCII letters in any case.
bool StartsWithInAnyCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

// GetFullPathNameW of path, which has no NUL unit.
uint32_t SystemFullPath(const std::wstring& path, std::wstring& result) {
  result.assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(result.size()),
                                          result.data(), nullptr);
    if (size == 0) return ::GetLastError();
    if (size < result.size()) {
      result.resize(size);
      return 0;
    }
    result.resize(size);
  }
}

bool HasLongComponent(std::u16string_view path) {
  size_t run = 0;
  for (const char16_t c : path) {
    run = IsSeparator(c) ? 0 : run + 1;
    if (run > kLongestComponent) return true;
  }
  return false;
}

// The layout of the reparse data of symbolic links and junctions (the driver kit's
// REPARSE_DATA_BUFFER, which the user-mode headers lack).
struct ReparseHeader {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};
constexpr ULONG kSymlinkRelative = 1;  // SYMLINK_FLAG_RELATIVE

// Where the link at path leads, from its reparse data: the substitute name, its \??\ written as
// \\?\, and a relative one taken from the link's folder. False for data of another kind.
bool LinkDestination(std::u16string_view path, const std::vector<char>& data,
                     std::u16string& destination) {
  if (data.size() < sizeof(ReparseHeader)) return false;
  ReparseHeader header;
  std::memcpy(&header, data.data(), sizeof header);
  size_t names = sizeof header;  // where the names start
  bool relative = false;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags;
    if (data.size() < names + sizeof flags) return false;
    std::memcpy(&flags, data.data() + names, sizeof flags);
    relative = (flags & kSymlinkRelative) != 0;
    names += sizeof flags;
  } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  const size_t start = names + header.substitute_offset;
  if (start + header.substitute_length > data.size() || header.substitute_length == 0) return false;
  destination.assign(header.substitute_length / sizeof(char16_t), u'\0');
  std::memcpy(destination.data(), data.data() + start, destination.size() * sizeof(char16_t));
  if (relative) {
    size_t folder = path.find_last_of(kPathDirEnds);
    folder = folder == std::u16string_view::npos ? 0 : folder + 1;
    destination.insert(0, path.substr(0, folder));
    std::u16string full;
    if (FullPath(destination, full) == 0) destination = std::move(full);
  } else if (destination.starts_with(u"\\??\\")) {
    destination[1] = u'\\';
  }
  return true;
}

// What the reparse point at path is: 0 with destination set for a link, 0 with destination empty
// for anything that is no link the system shows (no reparse point, one of another kind, or no file
// at all), or the error that kept its data from being read.
uint32_t ReadLink(std::u16string_view path, std::u16string& destination) {
  destination.clear();
  std::wstring wide;
  // Anything that keeps the name from being looked at ends the walk; the calls that use the name
  // meet the same obstacle and report it.
  if (win32::SystemPath(path, wide) != 0) return 0;
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint32_t error = 0;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                           static_cast<DWORD>(data.size()), &got, nullptr)) {
      error = ::GetLastError();
    } else {
      data.resize(got);
      if (!LinkDestination(path, data, destination)) error = ERROR_INVALID_REPARSE_DATA;
    }
  }
  ::CloseHandle(file);
  return error;
}

// The name the system resolves path to, where it names an existing file and differs from path's
// absolute form in more than case: a link that is no reparse point the system shows (Wine shows a
// Linux symbolic link as the file it leads to). False where it does not differ or cannot be had.
bool ResolvedElsewhere(std::u16string_view path, std::u16string& resolved) {
  std::wstring wide;
  std::u16string full;
  if (win32::SystemPath(path, wide) != 0 || FullPath(path, full) != 0) return false;
  const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::wstring name(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  if (size >= name.size()) {
    name.resize(size);
    size = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  }
  ::CloseHandle(file);
  if (size == 0 || size >= name.size()) return false;
  name.resize(size);
  // The system's name has the prefix; the two are compared without it.
  std::u16string plain = win32::FromWide(name);
  if (StartsWithInAnyCase(plain, kUncPrefix)) {
    plain.replace(0, kUncPrefix.size(), u"\\\\");
  } else if (plain.starts_with(kLongPathPrefix)) {
    plain.erase(0, kLongPathPrefix.size());
  }
  if (full.starts_with(kLongPathPrefix)) full.erase(0, kLongPathPrefix.size());
  if (::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(plain.data()),
                             static_cast<int>(plain.size()),
                             reinterpret_cast<const wchar_t*>(full.data()),
                             static_cast<int>(full.size()), TRUE) == CSTR_EQUAL) {
    return false;
  }
  resolved = win32::FromWide(name);
  return true;
}

}  // namespace

namespace win32 {

bool HasLongPathPrefix(std::u16string_view path) { return path.starts_with(kLongPathPrefix); }

std::u16string CleanPrefixedPath(std::u16string_view path) {
  std::u16string text(path);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  // The root: the prefix and the volume (a drive, a volume's name), or UNC\server\share.
  size_t at = kLongPathPrefix.size();
  const bool unc = StartsWithInAnyCase(std::u16string_view(text).substr(at), u"UNC\\");
  const int root_parts = unc ? 3 : 1;
  std::u16string result = text.substr(0, at);
  for (int part = 0; part < root_parts && at <= text.size(); ++part) {
    const size_t end = std::min(text.find(u'\\', at), text.size());
    if (part != 0) result += u'\\';
    result.append(text, at, end - at);
    at = end + 1;
  }
  std::vector<std::u16string_view> parts;
  for (; at < text.size();) {
    const size_t end = std::min(text.find(u'\\', at), text.size());
    const std::u16string_view part = std::u16string_view(text).substr(at, end - at);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (const std::u16string_view part : parts) result.append(u"\\").append(part);
  // A trailing separator stays, and the root of a volume keeps its own.
  if (text.size() > result.size() && text.back() == u'\\' && result.back() != u'\\') {
    result += u'\\';
  } else if (parts.empty() && text.size() > result.size()) {
    result += u'\\';
  }
  return result;
}

uint32_t SystemPath(std::u16string_view path, std::wstring& wide) {
  if (!ToWide(path, wide)) return kErrorInvalidParameter;
  if (path.empty()) return kErrorNotFound;
  if (HasLongComponent(path)) return kErrorNameTooLong;
  if (HasLongPathPrefix(path)) {
    ToWide(CleanPrefixedPath(path), wide);
    return 0;
  }
  // Device paths are the system's own; short absolute paths need nothing.
  const bool absolute = path.size() >= 3 && ((IsSeparator(path[0]) && IsSeparator(path[1])) ||
                                             (path[1] == u':' && IsSeparator(path[2])));
  if (path.starts_with(u"\\\\.\\") || (absolute && path.size() < kPlainPathLimit)) return 0;
  std::wstring full;
  if (SystemFullPath(wide, full) != 0 || full.size() < kPlainPathLimit) return 0;
  const std::u16string text = FromWide(full);
  std::u16string prefixed;
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    if (text.size() >= 4 && (text[2] == u'?' || text[2] == u'.') && IsSeparator(text[3])) return 0;
    prefixed.assign(kUncPrefix).append(text, 2);
  } else {
    prefixed.assign(kLongPathPrefix).append(text);
  }
  ToWide(prefixed, wide);
  return 0;
}

}  // namespace win32

std::u16string_view LongPathPrefix(std::u16string_view full) {
  if (full.size() < kShortPathLimit || full.size() > kLongestPath) return {};
  // Network paths and prefixed ones begin with two separators and stay as they are.
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) return {};
  return kLongPathPrefix;
}

uint32_t FullPath(std::u16string_view path, std::u16string& full) {
  std::wstring wide;
  if (!win32::ToWide(path, wide)) return kErrorInvalidParameter;
  if (path.empty()) return kErrorNotFound;
  if (win32::HasLongPathPrefix(path)) {
    full = win32::CleanPrefixedPath(path);
    return 0;
  }
  std::wstring result;
  if (const uint32_t error = SystemFullPath(wide, result)) return error;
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
  if (path.find(u'\0') != std::u16string_view::npos) return kErrorInvalidParameter;
  std::u16string current(path);
  for (int links = 0;; ++links) {
    std::u16string next;
    if (const uint32_t error = ReadLink(current, next)) return error;
    if (next.empty()) break;
    if (links == kMaxLinks) return kErrorLinkLoop;
    current = std::move(next);
  }
  std::u16string resolved;
  if (ResolvedElsewhere(current, resolved)) current = std::move(resolved);
  target = std::move(current);
  return 0;
}

bool IsDirectory(std::u16string_view path) {
  std::wstring wide;
  if (win32::SystemPath(path, wide) != 0) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t MakeDirectory(std::u16string_view path) {
  std::wstring wide;
  if (const uint32_t error = win32::SystemPath(path, wide)) return error;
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
