/*
 * Takes each post through the filter to the sinks, either on the posting thread under the logger's
 * lock or on the logging thread under that thread's dispatch lock. Where both locks are needed,
 * the logger's lock is taken first; posts made on the logging thread itself take just the dispatch
 * lock. Filter and sink calls each have their own try block, so one failure leaves the rest
 * running.
 */
#include "ruvo/log/logger.h"

#include <utility>

#include "ruvo/log/logging_thread.h"
#include "ruvo/port/log_io.h"

namespace Ruvo {

namespace {
thread_local IMPL::CLoggingThread* t_logging_thread = nullptr;
}  // namespace

void CLogger::__SetCallingLoggingThread(IMPL::CLoggingThread* thread) noexcept {
  t_logging_thread = thread;
}

int64_t LogTimeStamp() noexcept { return port::RealtimeMicroseconds(); }

CLogger::CLogger(int32_t threshold, uint32_t max_message_length)
    : max_message_length_(max_message_length), threshold_(threshold) {}

CLogger::~CLogger() {
  try {
    SetAsyncMode(false, 0x7FFFFFFF);
  } catch (...) {
  }
  Flush();
  CRecMutexGuard guard(lock_);
  while (!sinks_.empty()) sinks_.pop_back();
}

void CLogger::AddSink(std::shared_ptr<ILogSink> sink) {
  CRecMutexGuard guard(lock_);
  if (thread_) {
    // The logging thread walks the sinks without the logger's lock, so a push_back that moved the
    // vector's storage during a delivery would break its loop.
    CRecMutexGuard dispatch(thread_->DispatchLock());
    sinks_.push_back(std::move(sink));
  } else {
    sinks_.push_back(std::move(sink));
  }
}

void CLogger::SetFilter(std::shared_ptr<ILogFilter> filter) {
  CRecMutexGuard guard(lock_);
  if (thread_) {
    CRecMutexGuard dispatch(thread_->DispatchLock());
    filter_ = std::move(filter);
  } else {
    filter_ = std::move(filter);
  }
}

void CLogger::SetThreshold(int32_t threshold) {
  CRecMutexGuard guard(lock_);
  threshold_ = threshold;
}

int32_t CLogger::Threshold() const {
  CRecMutexGuard guard(lock_);
  return threshold_;
}

uint32_t CLogger::MaxMessageLength() const {
  CRecMutexGuard guard(lock_);
  return max_message_length_;
}

bool CLogger::HasSinks() const {
  CRecMutexGuard guard(lock_);
  return !sinks_.empty();
}

bool CLogger::IsAsync() const {
  CRecMutexGuard guard(lock_);
  return thread_ != nullptr;
}

IMPL::CLoggingThread* CLogger::__OwnLoggingThread() const noexcept {
  IMPL::CLoggingThread* const own = t_logging_thread;
  // The logging thread of another logger counts as an ordinary caller here, so its post goes
  // through this logger's lock.
  return own != nullptr && &own->Logger() == this ? own : nullptr;
}

void CLogger::Post(int32_t severity, const wbuffer& channel, const wbuffer& message) noexcept {
  try {
    if (IMPL::CLoggingThread* const own = __OwnLoggingThread()) {
      // The logger's lock may be held by a producer that waits for this very thread.
      CRecMutexGuard dispatch(own->DispatchLock());
      __Deliver(LogTimeStamp(), severity, channel, message);
      return;
    }
    CRecMutexGuard guard(lock_);
    // Stamped under the lock, so stamps are taken in the same order as the entries are queued or
    // delivered.
    const int64_t time = LogTimeStamp();
    if (thread_) {
      thread_->Post(time, severity, channel, message);
    } else {
      __Deliver(time, severity, channel, message);
    }
  } catch (...) {
  }
}

void CLogger::Flush() noexcept {
  try {
    if (IMPL::CLoggingThread* const own = __OwnLoggingThread()) {
      CRecMutexGuard dispatch(own->DispatchLock());
      __FlushSinks();
      return;
    }
    CRecMutexGuard guard(lock_);
    // The logger's lock stays held during the wait, so other threads cannot post more and prolong
    // it. The logging thread does not need that lock to deliver, so it can go on.
    if (thread_) thread_->WaitDrained();
    __FlushSinks();
  } catch (...) {
  }
}

void CLogger::__FlushSinks() noexcept {
  for (const std::shared_ptr<ILogSink>& sink : sinks_) {
    try {
      sink->Flush();
    } catch (...) {
    }
  }
}

bool CLogger::SetAsyncMode(bool on, int32_t capacity) {
  CRecMutexGuard guard(lock_);
  if (on == (thread_ != nullptr)) return true;
  if (on) {
    try {
      auto thread = std::make_unique<IMPL::CLoggingThread>(*this, capacity);
      thread->Resume();
      // Stored only after a successful start: if Resume throws, the local pointer destroys the
      // thread and thread_ stays null, so posts remain synchronous.
      thread_ = std::move(thread);
    } catch (...) {
      return false;
    }
    return true;
  }
  // The thread delivers what is queued before it ends; its destructor waits for that.
  std::unique_ptr<IMPL::CLoggingThread> thread = std::move(thread_);
  thread.reset();
  return true;
}

// Takes no lock itself: the caller holds the logger's lock or the dispatch lock, which keeps
// filter_ and sinks_ unchanged during the loop.
void CLogger::__Deliver(int64_t time, int32_t severity, const wbuffer& channel,
                        const wbuffer& message) noexcept {
  if (filter_) {
    bool accepted = true;
    try {
      accepted = filter_->Accept(time, severity, channel, message);
    } catch (...) {
    }
    if (!accepted) return;
  }
  for (const std::shared_ptr<ILogSink>& sink : sinks_) {
    try {
      sink->Write(time, severity, channel, message);
    } catch (...) {
    }
  }
}

// Runs on the logging thread under the dispatch lock, after the quit record, while SetAsyncMode
// waits for that thread to end.
void CLogger::__NotifyThreadEnd() noexcept {
  if (filter_) {
    try {
      filter_->OnThreadEnd();
    } catch (...) {
    }
  }
  for (const std::shared_ptr<ILogSink>& sink : sinks_) {
    try {
      sink->OnThreadEnd();
    } catch (...) {
    }
  }
}

}  // namespace Ruvo
