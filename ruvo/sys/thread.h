// `TThread`, the library's thread base class. A derived class supplies the body (Run); TThread
// creates the system thread suspended, lets it run (Resume), changes its priority, asks it to
// stop (TryStop), waits for it (Wait), and never lets it outlive the object. Every thread it
// starts runs through ThreadEntry, which calls the body, records its result and state and frees
// the thread's library data on the way out (ClearThreadData).
//
// States: 0 not created, 1 created (suspended), 2 running, 3 stop requested, 4 finished,
// 5 killed. A finished or killed object can be created again.
//
// Starting. Resume lets the thread run: it looks up the object's Run, OnException and OnExit
// there, while the object is whole, and the thread calls those, never reading the object's class
// again. The body starts only when the thread gets a processor; an object whose destruction has
// begun by then (or that was never resumed) never has its body run.
//
// Stopping. A thread is never killed from outside, since no system offers a safe way to do it.
// TryStop only raises StopRequested(); ending the body is up to Run, which must therefore watch
// StopRequested() (or a stop signal of its own) wherever it may wait or loop for long. Destroying
// the object of a live thread sets state 5, raises StopRequested() and waits for the body to end,
// so a body that never looks would keep the destructor waiting. Since the derived part of the
// object is destroyed before TThread's, a class whose Run, OnException or OnExit uses its own
// members must stop the thread in its destructor (TryStop, then Wait).
//
// Each thread gets an alternate signal stack of its own, so the fatal-error handlers report even a
// stack overflow there (ruvo/core/fatal_handlers.h).
//
// Failures throw threadExp (code: Create 1 and 2, Resume / SetPriority / TryStop 3, the system's
// resume 7, kill 8, priority 15).
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/sys/rec_mutex.h"
#include "ruvo/sys/semaphore.h"

namespace Ruvo {

// Thread priorities, with the values of the Windows names.
inline constexpr int32_t THREAD_PRIORITY_IDLE = -15;
inline constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
inline constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
inline constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;

class TThread;
class CThread_Imp;

// The entry routine of every TThread thread; returns the thread's exit code (its result).
uint32_t ThreadEntry(TThread* object);

// Frees the calling thread's library data (its text-conversion engines). Never throws.
void ClearThreadData() noexcept;

class TThread {
 public:
  enum : int32_t {
    kNotCreated = 0,
    kCreated = 1,
    kRunning = 2,
    kStopRequested = 3,
    kFinished = 4,
    kKilled = 5,
  };

  // Creates the thread at once, suspended, without auto-delete, and applies the priority.
  // stack_size 0: the system's default.
  TThread(int32_t priority, uint32_t stack_size);
  // A live thread is asked to stop and waited for (see above); then the state is 5.
  virtual ~TThread() noexcept(false);

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Hooks kept for derived classes; nothing in the library calls them.
  virtual uint32_t ReservedHook1() { return 0; }
  virtual uint32_t ReservedHook2() { return 0; }

  // The body; its return value becomes the result and the thread's exit code.
  virtual int32_t Run() = 0;
  // Called when Run throws; true when the derived class handled the failure (the result is then
  // 0). Otherwise the process ends (ruvo/core/fatal_handlers.h, FatalExit).
  virtual bool OnException() { return false; }
  // Called after Run has returned or thrown.
  virtual void OnExit() {}

  virtual void ReservedHook3(int32_t) {}
  virtual int32_t ReservedHook4(int32_t value) { return value; }

  // Asks a live thread to stop (a suspended one is resumed first) and returns false; true when
  // the thread is not alive.
  virtual bool TryStop();

  // Creates the system thread, suspended. With auto_delete the object destroys itself when the
  // body has ended; such an object must not be waited for.
  void Create(bool auto_delete, uint32_t stack_size);
  void Resume();
  // One of the THREAD_PRIORITY_ values.
  void SetPriority(int32_t priority);
  // True when the thread is not alive or ended within timeout milliseconds.
  bool Wait(uint32_t timeout = INFINITE);

  int32_t State() const noexcept { return state_.load(); }
  int32_t Result() const noexcept { return result_.load(); }
  bool StopRequested() const noexcept { return stop_requested_.load() != 0; }

 private:
  friend uint32_t ThreadEntry(TThread* object);

  // What the thread calls, as found by Resume.
  struct Body {
    int32_t (*run)(TThread* object) = nullptr;
    bool (*on_exception)(TThread* object) = nullptr;
    void (*on_exit)(TThread* object) = nullptr;
  };

  static bool __Alive(int32_t state) noexcept { return state >= kCreated && state <= kStopRequested; }
  // Looks up the body and lets the thread run; under the lock.
  void __ResumeLocked();
  // Closes the system thread and frees the implementation; under the lock.
  void __ReleaseImp() noexcept;

  CThread_Imp* imp_ = nullptr;
  std::atomic<int32_t> state_{kNotCreated};
  std::atomic<int32_t> result_{0};
  std::atomic<int32_t> stop_requested_{0};
  int32_t auto_delete_ = 0;
  CRecMutex lock_;
  int32_t waiters_ = 0;
  Body body_;
};

}  // namespace Ruvo
