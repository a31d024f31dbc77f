// `MadeOnce`, how the library builds what it makes once per process on first demand: test the
// value, take the library initialisation lock (ruvo/sys/rec_mutex.h), test again, make, publish.
#pragma once

#include <atomic>

#include "ruvo/sys/rec_mutex.h"

namespace Ruvo::IMPL {

// make() is called at most once while the value is unset, under InitLock; its result is published
// complete. What make() throws leaves the value unset, so the next call makes again.
template <class T, class Make>
T MadeOnce(std::atomic<T>& value, T unset, Make make) {
  T current = value.load(std::memory_order_acquire);
  if (current != unset) return current;
  CRecMutexGuard guard(InitLock);
  current = value.load(std::memory_order_acquire);
  if (current != unset) return current;
  current = make();
  value.store(current, std::memory_order_release);
  return current;
}

}  // namespace Ruvo::IMPL
