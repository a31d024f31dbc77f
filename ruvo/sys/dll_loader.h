// Loading a shared library at run time and handing out the addresses of its exported functions.
// Used by the optional text-conversion engines, which probe their libraries by name, and by the
// shared loader of the system's optional entry points.
//
// Libraries are named as for Windows: (name, name suffix, extension), e.g. ("iconv", "", "dll").
// The file actually loaded is the operating-system layer's LibraryFileName (ruvo/port/library.h):
// on POSIX the extension "dll" stands for the shared object "lib<name>.so[.<suffix>]" and "/"
// stays the separator; a full file name with empty suffix and extension is loaded as it is.
//
// One object owns one load of the library and drops it when destroyed. Once constructed, an
// object may be shared read-only between threads: GetProc keeps no state.
#pragma once

#include "ruvo/core/buffer.h"
#include "ruvo/port/library.h"

namespace Ruvo {

class CDllLoader {
 public:
  // Loads the library or throws dlllExp (code 1).
  CDllLoader(const wbuffer& name, const wbuffer& suffix, const wbuffer& extension);
  // Drops the load; a failure throws dlllExp (code 2) unless an exception is already propagating.
  ~CDllLoader() noexcept(false);

  CDllLoader(const CDllLoader&) = delete;
  CDllLoader& operator=(const CDllLoader&) = delete;

  // The address of the exported function with this NUL-terminated name; never null: a name the
  // library does not export throws dlllExp (code 3).
  void* GetProc(const char* name) const;

 private:
  port::LibraryHandle module_;
};

}  // namespace Ruvo
