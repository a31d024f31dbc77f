#include "ruvo/sys/thread.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "ruvo/core/exceptions.h"
#include "ruvo/core/fatal_handlers.h"
#include "ruvo/log/log.h"
#include "ruvo/port/thread_control.h"
#include "ruvo/sys/sys_failure.h"
#include "ruvo/sys/sys_info.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {
namespace {

// A thread body ends the process through the fatal-error handlers when it fails.
const bool g_fatal_handlers = (InstallFatalHandlers(), true);

constexpr IMPL::SysErrorLabels kThreadCallLabels{u"  system error = ", u"  description  = "};

uint32_t EntryTrampoline(void* object) { return ThreadEntry(static_cast<TThread*>(object)); }

// The function that a call of member on object would run, found now rather than when it is
// called: the thread may call it after the object's class part has begun to go, when a virtual
// call would read a class the object no longer has. GCC gives it through its extension for bound
// member functions; elsewhere the call is left virtual.
template <class Result, Result (TThread::*member)()>
Result (*FindOverrider(TThread* object))(TThread*) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  return (Result(*)(TThread*))(object->*member);
#pragma GCC diagnostic pop
#else
  (void)object;
  return [](TThread* self) { return (self->*member)(); };
#endif
}

[[noreturn]] void ThrowInvalidState(const char16_t* head, int32_t state) {
  wbuffer text(head);
  text.append_number(state);
  throw threadExp(3, text);
}

}  // namespace

// The system thread of a TThread.
class CThread_Imp {
 public:
  // Starts the thread suspended; throws threadExp 1 when the system refuses.
  CThread_Imp(TThread* owner, uint32_t stack_size) {
    const port::NewThreadResult started =
        port::StartSuspendedThread(EntryTrampoline, owner, stack_size);
    if (started.handle == nullptr) {
      IMPL::ThrowSysFailure<threadExp>(1, u"TThread::Create - failed create the thread\n",
                                       IMPL::kSysCallLabels, started.error);
    }
    handle_ = started.handle;
  }
  ~CThread_Imp() { port::CloseThread(handle_); }

  CThread_Imp(const CThread_Imp&) = delete;
  CThread_Imp& operator=(const CThread_Imp&) = delete;

  void Resume() {
    if (const uint32_t error = port::ResumeThread(handle_)) {
      IMPL::ThrowSysFailure<threadExp>(7, u"CThread_Imp::Resume - error resume thread\n",
                                       kThreadCallLabels, error);
    }
  }
  // No system can kill a thread safely: the owner has asked the body to stop; this waits until
  // the thread is gone. A thread never resumed leaves without running its body.
  void Kill() {
    port::CancelThreadStart(handle_);
    if (const uint32_t error = port::JoinThread(handle_)) {
      IMPL::ThrowSysFailure<threadExp>(8, u"CThread_Imp::Kill - error kill thread\n",
                                       kThreadCallLabels, error);
    }
  }
  void SetPriority(int32_t priority) {
    if (const uint32_t error = port::SetThreadPriority(handle_, priority)) {
      IMPL::ThrowSysFailure<threadExp>(
          15, u"CThread_Imp::SetPriority - failed setting thread priority\n",
          IMPL::kSysCallLabels, error);
    }
  }
  // True only when the body ended within the timeout; never throws.
  bool Wait(uint32_t timeout) noexcept {
    const port::WaitStatus status = port::WaitThread(handle_, timeout);
    return status.error == 0 && status.signalled;
  }

 private:
  port::ThreadHandle handle_ = nullptr;
};

TThread::TThread(int32_t priority, uint32_t stack_size) {
  Create(false, stack_size);
  try {
    SetPriority(priority);
  } catch (...) {
    // No object is left, so no destructor would end the waiting thread.
    imp_->Kill();
    __ReleaseImp();
    throw;
  }
}

TThread::~TThread() noexcept(false) {
  try {
    CRecMutexGuard guard(lock_);
    for (;;) {
      if (__Alive(state_.load())) {
        state_.store(kKilled);
        stop_requested_.store(1);
        // Counted as a waiter while joining, so nobody frees the implementation under it.
        ++waiters_;
        guard.Unlock();
        try {
          imp_->Kill();
        } catch (...) {
          guard.Lock();
          --waiters_;
          throw;
        }
        guard.Lock();
        --waiters_;
      }
      if (waiters_ == 0) break;
      guard.Unlock();
      YieldThread();
      guard.Lock();
    }
    __ReleaseImp();
  } catch (...) {
    __ReleaseImp();
    if (std::uncaught_exceptions() > 0) return;
    throw;
  }
}

void TThread::__ReleaseImp() noexcept {
  delete imp_;
  imp_ = nullptr;
  stop_requested_.store(0);
}

void TThread::Create(bool auto_delete, uint32_t stack_size) {
  static std::once_flag first_thread;
  std::call_once(first_thread, ClearThreadData);

  CRecMutexGuard guard(lock_);
  while (waiters_ != 0 && !__Alive(state_.load())) {
    guard.Unlock();
    YieldThread();
    guard.Lock();
  }
  if (imp_ != nullptr) {
    throw threadExp(2, wbuffer(u"TThread::Create - the thread was already created"));
  }
  auto_delete_ = auto_delete ? 1 : 0;
  result_.store(0);
  try {
    imp_ = new CThread_Imp(this, stack_size);
  } catch (...) {
    imp_ = nullptr;
    state_.store(kNotCreated);
    throw;
  }
  state_.store(kCreated);
}

void TThread::__ResumeLocked() {
  const int32_t state = state_.load();
  if (state == kRunning) return;
  if (state != kCreated) ThrowInvalidState(u"TThread::Resume - invalid state : ", state);
  body_.run = FindOverrider<int32_t, &TThread::Run>(this);
  body_.on_exception = FindOverrider<bool, &TThread::OnException>(this);
  body_.on_exit = FindOverrider<void, &TThread::OnExit>(this);
  imp_->Resume();
  state_.store(kRunning);
}

void TThread::Resume() {
  CRecMutexGuard guard(lock_);
  __ResumeLocked();
}

void TThread::SetPriority(int32_t priority) {
  CRecMutexGuard guard(lock_);
  const int32_t state = state_.load();
  if (!__Alive(state)) ThrowInvalidState(u"TThread::SetPriority - invalid state : ", state);
  imp_->SetPriority(priority);
}

bool TThread::TryStop() {
  CRecMutexGuard guard(lock_);
  switch (const int32_t state = state_.load()) {
    case kNotCreated:
    case kFinished:
    case kKilled:
      return true;
    case kCreated:
      __ResumeLocked();
      [[fallthrough]];
    case kRunning:
    case kStopRequested:
      state_.store(kStopRequested);
      stop_requested_.store(1);
      return false;
    default:
      ThrowInvalidState(u"TThread::TryStop - invalid state : ", state);
  }
}

bool TThread::Wait(uint32_t timeout) {
  CRecMutexGuard guard(lock_);
  if (!__Alive(state_.load())) return true;
  ++waiters_;
  CThread_Imp* imp = imp_;
  guard.Unlock();
  const bool ended = imp->Wait(timeout);
  guard.Lock();
  --waiters_;
  if (waiters_ == 0 && !__Alive(state_.load())) {
    __ReleaseImp();
    return true;
  }
  return ended;
}

uint32_t ThreadEntry(TThread* object) {
  if (object == nullptr || object->imp_ == nullptr) {
    LogText(u"util.trd.imp", wbuffer::view(u"invalid thread handle, program aborted"));
    FatalExit(true);
  }
  // An object whose destruction began before the thread got here is left alone: its derived
  // part may be gone already, and the body has not started, so it never starts.
  bool destroyed;
  {
    CRecMutexGuard guard(object->lock_);
    destroyed = object->state_.load() == TThread::kKilled;
  }
  int32_t result = 0;
  if (!destroyed) {
    try {
      result = object->body_.run(object);
    } catch (...) {
      bool handled = false;
      try {
        handled = object->body_.on_exception(object);
      } catch (...) {
      }
      // No handler for unhandled thread failures is installed: the process ends.
      if (!handled) FatalExit(true);
      result = 0;
    }
    object->body_.on_exit(object);
  }

  try {
    CRecMutexGuard guard(object->lock_);
    object->result_.store(result);
    // A killed thread's object is being destroyed: its destructor owns what is left.
    const bool killed = object->state_.load() == TThread::kKilled;
    if (!killed) object->state_.store(TThread::kFinished);
    if (object->auto_delete_ != 0 && !killed) {
      guard.Unlock();
      delete object;
    } else {
      if (object->waiters_ == 0 && !killed) object->__ReleaseImp();
    }
  } catch (const byExp& e) {
    LogFormat(u"util.trd.imp", u"error occured while doing clear\n@ %s",
              e.Description().c_str());
    FatalExit(true);
  } catch (...) {
    LogText(u"util.trd.imp",
            wbuffer::view(u"error occured while doing clear\n@ unknown system error"));
    FatalExit(true);
  }
  ClearThreadData();
  return static_cast<uint32_t>(result);
}

void ClearThreadData() noexcept {
  // Nothing in this library compiles patterns, so a thread holds no cached pattern; what it
  // holds are its text-conversion engines.
  try {
    TTextConv::ReleaseThreadConvs();
  } catch (...) {
  }
}

}  // namespace Ruvo
