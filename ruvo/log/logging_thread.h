// The asynchronous mode of CLogger (ruvo/log/logger.h): `IMPL::CLoggingThread` takes the records
// that posting threads queue (`IMPL::LOG_RECORD` in a bounded CMessageQueue) and delivers them to
// the logger's filter and sinks; a flush waits for its drained event.
//
// The drained event is raised exactly while every record posted has been delivered: the thread
// counts records posted but not yet delivered, so a flush right after a post returns only once
// the sinks have the message, even when the thread has already taken it off the queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "ruvo/core/buffer.h"
#include "ruvo/log/message_queue.h"
#include "ruvo/sys/event.h"
#include "ruvo/sys/producer_consumer_lock.h"
#include "ruvo/sys/rec_mutex.h"
#include "ruvo/sys/thread.h"

namespace Ruvo {

class CLogger;

namespace IMPL {

// A queued entry. Its texts are its own, never views of the poster's buffers.
struct LOG_RECORD {
  uint32_t quit = 0;  // 1 only in the record that ends the thread
  int64_t time = 0;
  int32_t severity = 0;
  wbuffer channel;
  wbuffer message;
};

class CLoggingThread : public TThread {
 public:
  static constexpr uint32_t kQueueSpinCount = 1000;

  // Created suspended at THREAD_PRIORITY_HIGHEST; the logger resumes it.
  CLoggingThread(CLogger& logger, int32_t capacity);
  // Stops the thread (delivering what is queued) and waits for it.
  ~CLoggingThread() override;

  // Queues a record for delivery; waits while the queue is full.
  void Post(int64_t time, int32_t severity, const wbuffer& channel, const wbuffer& message);
  // Waits until everything posted has been delivered.
  void WaitDrained();
  // Holds delivery off while the logger changes its filter or sinks.
  CRecMutex& DispatchLock() { return dispatch_lock_; }
  CLogger& Logger() { return logger_; }

  // Asks the thread to stop, then queues the record that ends it (waiting for room).
  bool TryStop() override;

 protected:
  int32_t Run() override;

 private:
  using Queue = CMessageQueue<LOG_RECORD, FASTPDU_SPIN_PCLOCK>;

  Queue queue_;
  CLogger& logger_;
  CRecMutex dispatch_lock_;
  CEvent drained_{true};
  CRecMutex event_lock_;
  // Records posted and not yet delivered; under event_lock_.
  int64_t undelivered_ = 0;
  std::atomic<bool> quit_posted_{false};
};

}  // namespace IMPL
}  // namespace Ruvo
