#include "ruvo/port/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "ruvo/port/text.h"

namespace Ruvo::port {

const char16_t kPathSeparator = u'/';
const std::u16string_view kPathDirEnds = u"/";
const std::u16string_view kPathAltSeparators = u"";
const std::u16string_view kLongPathPrefix = u"";
const size_t kLongPathMinLength = 0;
const size_t kLongPathMaxLength = 0;

namespace {

// A NUL unit would cut the name short for the C library and name another file.
uint32_t ToOsPath(std::u16string_view path, std::string& bytes) {
  if (path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  bytes = EncodeOsString(path);
  return 0;
}

}  // namespace

uint32_t CurrentDirectory(std::u16string& dir) {
  // Deep trees go past any fixed size, so the buffer grows until the name fits.
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return static_cast<uint32_t>(errno);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  dir = DecodeOsString(buffer);
  return 0;
}

uint32_t FullPath(std::u16string_view path, std::u16string& full) {
  if (path.empty()) return ENOENT;
  if (path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  std::u16string joined;
  if (path.front() != kPathSeparator) {
    if (uint32_t error = CurrentDirectory(joined)) return error;
    joined += kPathSeparator;
  }
  joined += path;

  // The separator is ASCII, so it never occurs inside the units of another character and the
  // components can be taken apart on the UTF-16 text directly.
  std::vector<std::u16string_view> parts;
  const std::u16string_view text = joined;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(kPathSeparator, start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view part = text.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::u16string result;
  for (const auto part : parts) {
    result += kPathSeparator;
    result += part;
  }
  if (result.empty() || path.back() == kPathSeparator) result += kPathSeparator;
  full = std::move(result);
  return 0;
}

bool IsDirectory(std::u16string_view path) {
  std::string name;
  if (path.empty() || ToOsPath(path, name) != 0) return false;
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t MakeDirectory(std::u16string_view path) {
  std::string name;
  if (uint32_t error = ToOsPath(path, name)) return error;
  return mkdir(name.c_str(), 0777) == 0 ? 0 : static_cast<uint32_t>(errno);
}

}  // namespace Ruvo::port
