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

// Paths of any length are taken as they are.
std::u16string_view LongPathPrefix(std::u16string_view) { return {}; }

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

namespace {

// The number of links one path may pass through, as the system allows (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Adds the components of text to the walk, so that the first of them is taken next (the walk takes
// from the back). The separator is ASCII, so it never occurs inside the units of another character
// and the components can be taken apart on the UTF-16 text directly.
void PushComponents(std::u16string_view text, std::vector<std::u16string>& pending) {
  std::vector<std::u16string_view> components;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(kPathSeparator, start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) components.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = components.rbegin(); it != components.rend(); ++it) pending.emplace_back(*it);
}

std::u16string Join(const std::vector<std::u16string>& parts) {
  std::u16string joined;
  for (const auto& part : parts) {
    joined += kPathSeparator;
    joined += part;
  }
  return joined;
}

// The target of the link at path; false when path is not a link (or cannot be read as one).
bool ReadLink(const std::u16string& path, std::u16string& target) {
  const std::string name = EncodeOsString(path);
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      target = DecodeOsString(buffer);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

uint32_t FullPath(std::u16string_view path, std::u16string& full) {
  if (path.empty()) return ENOENT;
  if (path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  std::u16string joined;
  if (path.front() != kPathSeparator) {
    if (uint32_t error = CurrentDirectory(joined)) return error;
    joined += kPathSeparator;
  }
  joined += path;

  std::vector<std::u16string> pending;  // still to walk, the next one last
  PushComponents(joined, pending);
  std::vector<std::u16string> parts;  // walked so far, from the root
  int links = 0;
  while (!pending.empty()) {
    std::u16string part = std::move(pending.back());
    pending.pop_back();
    if (part == u".") continue;
    if (part != u"..") {
      parts.push_back(std::move(part));
      continue;
    }
    if (parts.empty()) continue;
    // The system takes ".." from where a link leads, not from where the link is.
    std::u16string target;
    if (ReadLink(Join(parts), target)) {
      if (++links > kMaxLinks) return ELOOP;
      parts.pop_back();
      if (!target.empty() && target.front() == kPathSeparator) parts.clear();
      pending.emplace_back(u"..");
      PushComponents(target, pending);
      continue;
    }
    parts.pop_back();
  }

  std::u16string result = Join(parts);
  if (result.empty() || path.back() == kPathSeparator) result += kPathSeparator;
  full = std::move(result);
  return 0;
}

uint32_t FinalLinkTarget(std::u16string_view path, std::u16string& target) {
  if (path.find(u'\0') != std::u16string_view::npos) return EINVAL;
  std::u16string current(path);
  for (int links = 0;; ++links) {
    std::u16string next;
    // Anything that keeps the name from being read as a link (no link, no file, no access) ends
    // the walk here; the calls that use the name then meet the same obstacle and report it.
    if (!ReadLink(current, next)) break;
    if (links == kMaxLinks) return ELOOP;
    if (next.empty() || next.front() != kPathSeparator) {
      const size_t last = current.rfind(kPathSeparator);
      next.insert(0, last == std::u16string::npos ? std::u16string_view()
                                                  : std::u16string_view(current).substr(0, last + 1));
    }
    current = std::move(next);
  }
  target = std::move(current);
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
