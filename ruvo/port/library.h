// Loading shared libraries at run time and finding the functions they export. Used by the
// library's dynamic-library loader, which serves the optional text-conversion libraries and the
// optional system entry points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ruvo/port/error.h"

namespace Ruvo::port {

// One load of a library; null when nothing is loaded.
using LibraryHandle = void*;

// The outcome of a loader call: ok, or the system error number behind the failure (0 when the
// loader sets none) and the loader's own message (empty when it gives none).
struct LoaderStatus {
  bool ok = true;
  uint32_t error = 0;
  std::u16string message;
};

struct OpenedLibrary {
  LibraryHandle handle = nullptr;  // null: failed, see status
  LoaderStatus status;
};

struct FoundSymbol {
  void* address = nullptr;  // null: not found, see status
  LoaderStatus status;
};

// The file to load for a library known by name, name suffix (a version) and extension, as the
// programs name them for Windows ("iconv", "", "dll"), in the platform's own form of that name
// (posix/library.cc tells the POSIX one). A full path with empty suffix and extension is used as
// it is.
std::u16string LibraryFileName(std::u16string_view name, std::u16string_view suffix,
                               std::u16string_view extension);

// Loads with every symbol resolved at once and none made visible to other libraries. A bare file
// name is found through the system's library search. An empty name or one that holds a
// NUL unit fails with kErrorInvalidParameter and the system's text for it.
OpenedLibrary OpenLibrary(std::u16string_view file_name);

// The address of an exported symbol, by its NUL-terminated narrow name. A null handle fails
// with kErrorInvalidParameter and the system's text for it.
FoundSymbol FindLibrarySymbol(LibraryHandle handle, const char* name);

// Drops one load of the library; the handle is no longer valid afterwards, whatever the outcome.
// A null handle fails with kErrorInvalidParameter and the system's text for it.
LoaderStatus CloseLibrary(LibraryHandle handle);

}  // namespace Ruvo::port
