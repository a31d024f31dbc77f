#include "ruvo/textconv/loaded_library.h"

#include <utility>

#include "ruvo/core/exceptions.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo::IMPL {

// Both start with the process's reference.
struct CLoadedLibrary::Record {
  // Unloads the library; a failure to do so is dropped, since nothing could act on it.
  ~Record() {
    try {
      delete loader;
    } catch (...) {
    }
  }

  CDllLoader* loader = nullptr;  // null: not loaded
  LibraryProcs procs{};
  std::atomic<int32_t> count{1};
};

struct CLoadedLibrary::Lock {
  CRecMutex mutex;
  std::atomic<int32_t> count{1};
};

CLoadedLibrary::Lock* CLoadedLibrary::__GetLock() {
  Lock* lock = lock_.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  CRecMutexGuard init(InitLock);
  lock = lock_.load(std::memory_order_relaxed);
  if (lock == nullptr) {
    lock = new Lock;
    lock_.store(lock, std::memory_order_release);
  }
  return lock;
}

const LibraryProcs* CLoadedLibrary::AddRef(wbuffer& failure) {
  try {
    Lock* const lock = __GetLock();
    CRecMutexGuard guard(lock->mutex);
    if (record_ == nullptr) record_ = new Record;
    if (attempted_) {
      if (record_->loader == nullptr) {
        failure.assign(description_->add_ref);
        failure.append(description_->early_fault);
        return nullptr;
      }
    } else {
      attempted_ = true;
      // A failed load leaves no loader behind: the one it made unloads as the failure unwinds.
      if (record_->loader == nullptr) record_->loader = description_->load(record_->procs).release();
    }
    lock->count.fetch_add(1, std::memory_order_relaxed);
    record_->count.fetch_add(1, std::memory_order_relaxed);
    return &record_->procs;
  } catch (const dlllExp& e) {
    failure.assign(description_->add_ref);
    failure.append(e.Code() == 1 ? u"failed load dynamic library\n" : description_->locate_failed);
    failure.append(u"@ ");
    failure.append(e.Description());
  } catch (...) {
    failure.assign(description_->add_ref);
    failure.append(u"unknwon error");
  }
  return nullptr;
}

void CLoadedLibrary::Release() noexcept {
  Lock* const lock = lock_.load(std::memory_order_acquire);
  if (lock == nullptr) return;
  try {
    CRecMutexGuard guard(lock->mutex);
    if (record_ != nullptr && record_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete std::exchange(record_, nullptr);
    }
  } catch (...) {
  }
  if (lock->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  lock_.store(nullptr, std::memory_order_release);
  try {
    delete lock;
  } catch (...) {
  }
}

}  // namespace Ruvo::IMPL
