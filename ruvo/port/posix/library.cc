// Run-time libraries on POSIX. LibraryFileName keeps "/" as the separator, and the extension "dll"
// (in any case) stands for a shared object: the last path component of the name gets a "lib"
// prefix unless it already is one followed by more ("lib" alone gets it too), then ".so" and, for
// a non-empty suffix, "." and the suffix: ("icuuc", "72", "dll") gives "libicuuc.so.72". With the
// GNU C library, ("iconv", "", "dll") is the C library's own file ("libc.so.6"), which holds iconv
// there. Any other extension is joined as name + suffix + "." + extension, an empty one adds
// nothing. A name without "/" is found through the loader's search.
#include "ruvo/port/library.h"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <gnu/lib-names.h>
#endif

#include <cerrno>

#include "ruvo/port/error.h"
#include "ruvo/port/text.h"

namespace Ruvo::port {
namespace {

LoaderStatus Failure(uint32_t error, std::u16string message) {
  return LoaderStatus{false, error, std::move(message)};
}

LoaderStatus InvalidArgument() { return Failure(EINVAL, ErrorText(EINVAL)); }

// errno is read before dlerror(), which may allocate and so change it.
LoaderStatus LoaderFailure(int error) {
  const char* message = dlerror();
  return Failure(static_cast<uint32_t>(error),
                 message != nullptr ? DecodeOsString(message) : std::u16string());
}

bool EqualsAsciiNoCase(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string LibraryFileName(std::u16string_view name, std::u16string_view suffix,
                               std::u16string_view extension) {
  if (!EqualsAsciiNoCase(extension, u"dll")) {
    std::u16string file(name);
    file += suffix;
    if (!extension.empty()) file.append(u".").append(extension);
    return file;
  }
#if defined(__GLIBC__)
  // The C library itself offers iconv_open, iconv and iconv_close here; no separate iconv
  // library exists.
  if (name == u"iconv" && suffix.empty()) return DecodeOsString(LIBC_SO);
#endif
  const size_t slash = name.rfind(u'/');
  const size_t base = slash == std::u16string_view::npos ? 0 : slash + 1;
  const std::u16string_view component = name.substr(base);
  std::u16string file(name.substr(0, base));
  if (!(component.size() > 3 && component.starts_with(u"lib"))) file += u"lib";
  file.append(component).append(u".so");
  if (!suffix.empty()) file.append(u".").append(suffix);
  return file;
}

OpenedLibrary OpenLibrary(std::u16string_view file_name) {
  OpenedLibrary result;
  if (file_name.empty() || file_name.find(u'\0') != std::u16string_view::npos) {
    result.status = InvalidArgument();
    return result;
  }
  const std::string path = EncodeOsString(file_name);
  dlerror();
  errno = 0;
  result.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (result.handle == nullptr) result.status = LoaderFailure(errno);
  return result;
}

FoundSymbol FindLibrarySymbol(LibraryHandle handle, const char* name) {
  FoundSymbol result;
  // A null handle would mean "search every loaded library" to dlsym.
  if (handle == nullptr || name == nullptr) {
    result.status = InvalidArgument();
    return result;
  }
  dlerror();
  errno = 0;
  result.address = dlsym(handle, name);
  if (result.address == nullptr) result.status = LoaderFailure(errno);
  return result;
}

LoaderStatus CloseLibrary(LibraryHandle handle) {
  if (handle == nullptr) return InvalidArgument();
  dlerror();
  errno = 0;
  if (dlclose(handle) != 0) return LoaderFailure(errno);
  return LoaderStatus{};
}

}  // namespace Ruvo::port
