// `CMessageQueue`, the bounded blocking first-in first-out queue between the posting threads and
// the logging thread: a push waits while the queue is full, a pop while it is empty. The
// synchronisation policy (ruvo/sys/producer_consumer_lock.h) supplies the waiting and the queue
// lock; the storage is a double-ended queue whose slots are reused.
//
// Any number of threads may push; one thread pops.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace Ruvo {

template <class T, class Lock, template <class...> class Storage = std::deque>
class CMessageQueue {
 public:
  explicit CMessageQueue(int32_t capacity) : lock_(capacity) {}
  virtual ~CMessageQueue() = default;

  CMessageQueue(const CMessageQueue&) = delete;
  CMessageQueue& operator=(const CMessageQueue&) = delete;

  // Appends item, waiting while the queue is full.
  void Push(T item) {
    // A failed allocation here ends the process through the new-handler, never unwinds.
    lock_.BeginPush();
    items_.push_back(std::move(item));
    lock_.EndPush();
  }

  // Takes the front item, waiting while the queue is empty; remaining: the items left behind.
  T Pop(size_t& remaining) {
    lock_.BeginPop();
    T item = std::move(items_.front());
    items_.pop_front();
    remaining = items_.size();
    lock_.EndPop();
    return item;
  }

  Lock& Sync() { return lock_; }

 private:
  Storage<T> items_;
  Lock lock_;
};

}  // namespace Ruvo
