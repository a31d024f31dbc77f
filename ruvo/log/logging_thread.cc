#include "ruvo/log/logging_thread.h"

#include "ruvo/log/logger.h"

namespace Ruvo::IMPL {

CLoggingThread::CLoggingThread(CLogger& logger, int32_t capacity)
    : TThread(THREAD_PRIORITY_HIGHEST, 0), queue_(capacity), logger_(logger) {
  queue_.Sync().SetSpinCount(kQueueSpinCount);
}

CLoggingThread::~CLoggingThread() {
  // The body uses this class's members: it must have ended before they go.
  try {
    if (!TryStop()) Wait();
  } catch (...) {
    // A thread that cannot be resumed never ran; TThread's destructor ends it.
  }
}

void CLoggingThread::Post(int64_t time, int32_t severity, const wbuffer& channel,
                          const wbuffer& message) {
  {
    CRecMutexGuard guard(event_lock_);
    if (undelivered_++ == 0) drained_.Reset();
  }
  LOG_RECORD record;
  record.time = time;
  record.severity = severity;
  // The caller may change or free what it passed once this returns; a view must become a copy.
  record.channel = channel;
  record.channel.make_own();
  record.message = message;
  record.message.make_own();
  queue_.Push(std::move(record));
}

void CLoggingThread::WaitDrained() { drained_.Wait(); }

bool CLoggingThread::TryStop() {
  if (TThread::TryStop()) return true;
  // No lock is held while pushing: the thread may need any of them to make room in the queue.
  if (!quit_posted_.exchange(true)) {
    LOG_RECORD quit;
    quit.quit = 1;
    queue_.Push(std::move(quit));
  }
  return false;
}

int32_t CLoggingThread::Run() {
  CLogger::__SetCallingLoggingThread(this);
  int64_t delivered = 0;
  for (;;) {
    size_t remaining = 0;
    const LOG_RECORD record = queue_.Pop(remaining);
    if (record.quit == 0) {
      CRecMutexGuard guard(dispatch_lock_);
      logger_.__Deliver(record.time, record.severity, record.channel, record.message);
      ++delivered;
    }
    if (remaining == 0 || record.quit != 0) {
      CRecMutexGuard guard(event_lock_);
      undelivered_ -= delivered;
      delivered = 0;
      if (undelivered_ == 0) drained_.Raise();
    }
    if (record.quit != 0) break;
  }
  {
    CRecMutexGuard guard(dispatch_lock_);
    logger_.__NotifyThreadEnd();
  }
  CLogger::__SetCallingLoggingThread(nullptr);
  return 0;
}

}  // namespace Ruvo::IMPL
