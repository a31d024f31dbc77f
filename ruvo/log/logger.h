// `CLogger`, the receiver of the library's log entries: it hands each message to its filter and
// then to its sinks, on the caller's thread or, in asynchronous mode, through a background thread
// with a bounded queue (ruvo/log/logging_thread.h). The entry points of ruvo/log/log.h post to
// the one logger installed in the process.
//
// Sinks and filters are the user's: `ILogSink` receives entries, `ILogFilter` decides which ones
// the sinks see. Both are shared with the logger by counted reference. Nothing a filter or a sink
// throws ever leaves the logger: a throwing filter counts as accepting, a throwing sink does not
// keep the next one from its entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/sys/rec_mutex.h"

namespace Ruvo {

namespace IMPL {
class CLoggingThread;
}

// Microseconds since 1970-01-01 00:00:00 UTC: the time stamp of an entry, taken when posted.
int64_t LogTimeStamp() noexcept;

// The texts a sink or a filter is given may be views of the poster's buffers: one that keeps
// them after the call returns keeps copies (wbuffer::make_own).
class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void Write(int64_t time, int32_t severity, const wbuffer& channel,
                     const wbuffer& message) = 0;
  virtual void Flush() = 0;
  // Called on the logging thread when it ends, after its last Write.
  virtual void OnThreadEnd() {}
};

class ILogFilter {
 public:
  virtual ~ILogFilter() = default;
  // True lets the sinks see the message.
  virtual bool Accept(int64_t time, int32_t severity, const wbuffer& channel,
                      const wbuffer& message) = 0;
  // Called on the logging thread when it ends.
  virtual void OnThreadEnd() {}
};

class CLogger {
 public:
  static constexpr uint32_t kDefaultMaxMessageLength = 0x40000;

  // threshold: the entry points pass a message on only when threshold <= its severity.
  // max_message_length bounds formatted messages (UTF-16 units); longer ones come out empty.
  explicit CLogger(int32_t threshold = 0,
                   uint32_t max_message_length = kDefaultMaxMessageLength);
  // Leaves asynchronous mode (delivering what is queued), flushes, then drops the sinks.
  ~CLogger();

  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  void AddSink(std::shared_ptr<ILogSink> sink);
  // An empty filter lets every message through.
  void SetFilter(std::shared_ptr<ILogFilter> filter);
  void SetThreshold(int32_t threshold);
  int32_t Threshold() const;
  uint32_t MaxMessageLength() const;
  bool HasSinks() const;

  // Stamps the message and delivers it, or queues it in asynchronous mode (with copies of the
  // texts, so the caller may reuse its buffers at once). Never throws.
  void Post(int32_t severity, const wbuffer& channel, const wbuffer& message) noexcept;
  // In asynchronous mode first waits until everything posted has been delivered; then flushes
  // every sink. Never throws.
  void Flush() noexcept;

  // Switches delivery through a background thread with a queue of `capacity` records on or off.
  // Switching off delivers what is queued first. False when the thread could not be started
  // (the logger stays synchronous). Switching to the current mode does nothing.
  bool SetAsyncMode(bool on, int32_t capacity);
  bool IsAsync() const;

 private:
  friend class IMPL::CLoggingThread;

  // The filter and the sinks, as a synchronous post and the logging thread deliver.
  void __Deliver(int64_t time, int32_t severity, const wbuffer& channel,
                 const wbuffer& message) noexcept;
  void __FlushSinks() noexcept;
  // The end-of-thread notifications of the filter and the sinks.
  void __NotifyThreadEnd() noexcept;
  // The logging thread of this logger when the caller runs on it, else null.
  IMPL::CLoggingThread* __OwnLoggingThread() const noexcept;

  // Notes the logging thread the calling thread is (null: none). An entry posted there (by a
  // sink or a filter, or by a crash report of a fault there) is delivered at once: queuing it and
  // waiting for delivery would wait for the caller itself. This cannot help while another thread
  // waits for delivery inside an entry point (ruvo/log/log.h) or a flush: that thread holds the
  // locks an entry point needs, and a crash report then ends by its time limit.
  static void __SetCallingLoggingThread(IMPL::CLoggingThread* thread) noexcept;

  std::vector<std::shared_ptr<ILogSink>> sinks_;
  uint32_t max_message_length_;
  int32_t threshold_;
  std::shared_ptr<ILogFilter> filter_;
  std::unique_ptr<IMPL::CLoggingThread> thread_;
  mutable CRecMutex lock_;
};

}  // namespace Ruvo
