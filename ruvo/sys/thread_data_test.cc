#include "ruvo/sys/thread_data.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/sys/testing/sync_testing.h"
#include "ruvo/sys/thread.h"

namespace Ruvo {
namespace {

// A number of its own for every thread of the process; thread ids are reused, these are not.
std::atomic<int> g_last_thread_number{0};
int ThisThreadNumber() {
  thread_local const int number = g_last_thread_number.fetch_add(1) + 1;
  return number;
}

// What ran, on which thread, in order.
struct Event {
  std::string what;
  int thread;
};
std::mutex g_events_lock;
std::vector<Event> g_events;

void Note(const std::string& what) {
  std::lock_guard<std::mutex> hold(g_events_lock);
  g_events.push_back({what, ThisThreadNumber()});
}

// What the events of one thread were, in order.
std::vector<std::string> EventsOf(int thread) {
  std::lock_guard<std::mutex> hold(g_events_lock);
  std::vector<std::string> out;
  for (const Event& e : g_events) {
    if (e.thread == thread) out.push_back(e.what);
  }
  return out;
}

void ReleaseFirst() noexcept { Note("first"); }
void ReleaseSecond() noexcept { Note("second"); }

CThreadDataRelease g_first(&ReleaseFirst);
CThreadDataRelease g_second(&ReleaseSecond);

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ClearThreadData, RunsEveryRegisteredReleaseOnTheCallingThread) {
  std::atomic<int> other{0};
  std::thread([&] {
    other.store(ThisThreadNumber());
    ClearThreadData();
  }).join();
  EXPECT_EQ(Sorted(EventsOf(other.load())), (std::vector<std::string>{"first", "second"}));
}

class NotingThread : public TThread {
 public:
  NotingThread() : TThread(THREAD_PRIORITY_NORMAL, 0) {}
  int32_t Run() override {
    number.store(ThisThreadNumber());
    Note("body");
    return 0;
  }
  std::atomic<int> number{0};
};

// A library thread gives its data back on its way out, after its body. Wait may return once the
// thread's state says finished, before its last steps, so the test waits for them.
TEST(ClearThreadData, ALibraryThreadRunsItOnItsWayOut) {
  NotingThread thread;
  thread.Resume();
  ASSERT_TRUE(thread.Wait());
  ASSERT_TRUE(test_support::Eventually([&] { return EventsOf(thread.number.load()).size() >= 3; }));
  std::vector<std::string> events = EventsOf(thread.number.load());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "body");
  events.erase(events.begin());
  EXPECT_EQ(Sorted(events), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace Ruvo
