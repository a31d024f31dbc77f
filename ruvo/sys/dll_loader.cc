#include "ruvo/sys/dll_loader.h"

#include <exception>
#include <string>

#include "ruvo/core/exceptions.h"

namespace Ruvo {
namespace {

// The last two detail lines of a loader failure. A loader that sets no error number (the usual
// case on POSIX) still says what went wrong in its own message, which then stands in for the
// system's text.
void AppendLoaderError(wbuffer& text, const port::LoaderStatus& status) {
  if (status.error != 0) {
    AppendSysErrorLines(text, u"  sys error code = ", u"  sys error desc = ", status.error);
    return;
  }
  text.append(u"  sys error code = ");
  text.append_number(status.error);
  text.append(u"\n  sys error desc = ");
  text.append(std::u16string_view(status.message));
}

}  // namespace

CDllLoader::CDllLoader(const wbuffer& name, const wbuffer& suffix, const wbuffer& extension) {
  const std::u16string file = port::LibraryFileName(name.sv(), suffix.sv(), extension.sv());
  const port::OpenedLibrary opened = port::OpenLibrary(file);
  if (opened.handle == nullptr) {
    const wbuffer path = wbuffer::view(file);
    wbuffer text(u"CDllLoader::CDllLoader - error loading dynamic library\n");
    text.append(u"  dll path       = ");
    text.append(path);
    // The UTF-16 units in hexadecimal show characters that a message box cannot.
    text.append(u"\n  path hex code  = ");
    text.append(to_hex(as_bytes(path)));
    text.append(u"\n");
    AppendLoaderError(text, opened.status);
    throw dlllExp(1, text);
  }
  module_ = opened.handle;
}

CDllLoader::~CDllLoader() noexcept(false) {
  const port::LoaderStatus status = port::CloseLibrary(module_);
  // A second exception thrown while one propagates would end the process.
  if (status.ok || std::uncaught_exceptions() > 0) return;
  wbuffer text(u"CDllLoader::~CDllLoader - error release dynamic library\n");
  AppendLoaderError(text, status);
  throw dlllExp(2, text);
}

void* CDllLoader::GetProc(const char* name) const {
  const port::FoundSymbol found = port::FindLibrarySymbol(module_, name);
  if (found.address != nullptr) return found.address;
  wbuffer text(u"CDllLoader::GetProc - error get the address of specific proc\n");
  text.append(u"  proc name      = ");
  append_widened(text, name);
  text.append(u"\n");
  AppendLoaderError(text, found.status);
  throw dlllExp(3, text);
}

}  // namespace Ruvo
