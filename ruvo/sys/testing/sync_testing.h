// Test support for the synchronisation tests: forcing the multiprocessor flag for a scope, and
// waiting (boundedly) for another thread to reach a state.
#pragma once

#include <chrono>
#include <thread>

#include "ruvo/sys/sys_info.h"

namespace Ruvo::test_support {

// Makes IsMultiprocessor answer `multiprocessor` until the end of the scope.
class ForcedMultiprocessor {
 public:
  explicit ForcedMultiprocessor(bool multiprocessor) { IMPL::ForceMultiprocessor(multiprocessor); }
  ~ForcedMultiprocessor() { IMPL::ForceMultiprocessor(-1); }
  ForcedMultiprocessor(const ForcedMultiprocessor&) = delete;
  ForcedMultiprocessor& operator=(const ForcedMultiprocessor&) = delete;
};

// Polls until ready() holds; false if it still does not after ten seconds, far longer than any
// of these states takes to reach on a loaded machine.
template <class Ready>
bool Eventually(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A pause for checking that another thread has not got on: long enough that it would have
// done so almost always, if it could.
inline void LetOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace Ruvo::test_support
