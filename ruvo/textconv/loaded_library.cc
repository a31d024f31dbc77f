/*
 * Loads a conversion library on the first request, under its lock, and turns whatever goes wrong
 * into a failure text for the caller.
 */
#include "ruvo/textconv/loaded_library.h"

#include "ruvo/core/exceptions.h"
#include "ruvo/sys/made_once.h"

namespace Ruvo::IMPL {

const LibraryProcs* CLoadedLibrary::Load(wbuffer& failure) {
  try {
    CRecMutex* const lock = MadeOnce(lock_, static_cast<CRecMutex*>(nullptr),
                                     [] { return new CRecMutex; });
    CRecMutexGuard guard(*lock);
    if (!attempted_) {
      // Set before the load, so that a load that throws still counts: the next call finds no
      // loader and reports the early fault.
      attempted_ = true;
      // A failed load leaves no loader behind: the one it made unloads as the failure unwinds.
      loader_ = description_->load(procs_).release();
    }
    if (loader_ != nullptr) return &procs_;
    failure.assign(description_->add_ref);
    failure.append(description_->early_fault);
    return nullptr;
  } catch (const dlllExp& e) {
    failure.assign(description_->add_ref);
    // Code 1 means the library itself did not load; other codes are put down to the entry points.
    failure.append(e.Code() == 1 ? u"failed load dynamic library\n" : description_->locate_failed);
    failure.append(u"@ ");
    failure.append(e.Description());
  } catch (...) {
    failure.assign(description_->add_ref);
    failure.append(u"unknwon error");
  }
  return nullptr;
}

}  // namespace Ruvo::IMPL
