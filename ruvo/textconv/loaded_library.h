// The process-wide record of a conversion library that is loaded at run time rather than linked
// (libiconv for the "ICONV" engine, ICU for the "ICU" engine): the library is loaded by the first
// engine of its kind and its entry points resolved once. It is never unloaded: it stays loaded
// until the process ends, whatever engines come and go. (Unloading it while the process exits
// would gain nothing and would strand what ICU keeps in its caches, which it frees only when told
// to clean up, something it must not be told while other parts of the process may share it.)
//
// A load that failed is remembered: every later engine of the kind fails at once ("early fault")
// without touching the file system again.
//
// Loading and resolving run under the library's own recursive lock, which is itself made once
// under InitLock.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/sys/dll_loader.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo::IMPL {

// The resolved entry points, in the order the library's description resolves them.
using LibraryProcs = std::array<void*, 5>;

// What tells one library from another. The texts make up the failures of Load.
struct LibraryDescription {
  const char16_t* add_ref;        // "CTextLibIConv::__AddRef - "
  const char16_t* early_fault;    // "libiconv could not be loaded (early fault)"
  const char16_t* locate_failed;  // "failed locate iconv api\n"
  // Loads the library and resolves its entry points into procs; a failure throws dlllExp (or
  // anything else, which Load reports as an unknown error). The loader it returns owns the load.
  std::unique_ptr<CDllLoader> (*load)(LibraryProcs& procs);
};

// One per library, in static storage: constant-initialised and trivially destructible, so that
// engines may still be made while the static destructors run.
class CLoadedLibrary {
 public:
  explicit constexpr CLoadedLibrary(const LibraryDescription& description) noexcept
      : description_(&description) {}

  CLoadedLibrary(const CLoadedLibrary&) = delete;
  CLoadedLibrary& operator=(const CLoadedLibrary&) = delete;

  // Loads the library if no engine of its kind has tried yet. Returns its entry points, or null
  // after writing the failure's text (code 3 of the library's exception class) into failure.
  const LibraryProcs* Load(wbuffer& failure);
  // The same, throwing the failure as Exp (the library's exception class) with code 3.
  template <class Exp>
  const LibraryProcs& LoadOrThrow() {
    wbuffer failure;
    const LibraryProcs* const procs = Load(failure);
    if (procs == nullptr) throw Exp(3, failure);
    return *procs;
  }

 private:
  const LibraryDescription* description_;
  std::atomic<CRecMutex*> lock_{nullptr};
  // Guarded by the lock.
  bool attempted_ = false;
  CDllLoader* loader_ = nullptr;  // null: not loaded; kept, never freed, so the library stays
  LibraryProcs procs_{};
};

}  // namespace Ruvo::IMPL
