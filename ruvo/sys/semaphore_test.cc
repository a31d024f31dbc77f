/*
 * Exercises a counting semaphore through its public calls: a fresh CSem gets a count and a
 * maximum, then is observed through P(0), V, its handle or the semExp it throws. P(0) doubles as
 * the probe of the count, since it reports whether one was there and takes it. Expected error
 * texts are built from port error numbers, so they follow the platform's own wording.
 */
#include "ruvo/sys/semaphore.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/error.h"
#include "ruvo/sys/testing/error_text.h"

namespace Ruvo {
namespace {

TEST(CSem, PWithoutTimeoutTakesACountOnlyWhenThereIsOne) {
  struct Case {
    int32_t initial, maximum;
    std::vector<bool> takes;  // the results of successive P(0)
  };
  // From 2 of 5, two calls succeed and the third fails: the maximum lends no counts.
  const Case cases[] = {
      {0, 1, {false, false}},
      {1, 1, {true, false}},
      {2, 5, {true, true, false}},
  };
  for (const Case& c : cases) {
    CSem sem;
    sem.__Init(c.initial, c.maximum);
    for (size_t i = 0; i < c.takes.size(); ++i) {
      EXPECT_EQ(sem.P(0), c.takes[i]) << c.initial << " P #" << i;
    }
  }
}

TEST(CSem, FailuresSayWhatFailed) {
  struct Case {
    const char* name;
    std::function<void(CSem&)> provoke;
    int32_t code;
    std::u16string text;
  };
  using test_support::SysFailure;
  const auto v_failed = [](uint32_t error) {
    return SysFailure(u"CSem::V - failed V a semaphore\n", u"  system error = ",
                      u"  error desc   = ", error);
  };
  // For "past the maximum", 1 + 2 exceeds 2.
  const Case cases[] = {
      {"bad maximum", [](CSem& s) { s.__Init(0, 0); }, 1,
       SysFailure(u"CSem::__Init - failed create semaphore\n", u"  sys error code = ",
                  u"  sys error desc = ", port::kErrorInvalidParameter)},
      {"past the maximum", [](CSem& s) { s.__Init(1, 2); s.V(2); }, 5,
       v_failed(port::kErrorTooManyPosts)},
      {"V of nothing", [](CSem& s) { s.__Init(0, 2); s.V(0); }, 5,
       v_failed(port::kErrorInvalidParameter)},
      {"P before __Init", [](CSem& s) { s.P(0); }, 4,
       SysFailure(u"CSem::P - failed P a semaphore\n", u"  system error = ", u"  error desc   = ",
                  port::kErrorInvalidParameter)},
  };
  for (const Case& c : cases) {
    CSem sem;
    try {
      c.provoke(sem);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const semExp& e) {
      EXPECT_EQ(e.Code(), c.code) << c.name;
      EXPECT_EQ(std::u16string(e.Description().sv()), c.text) << c.name;
    }
  }

  // A refused V leaves the count as it was.
  CSem sem;
  // Had the refused V raised the count even to 2, the second P(0) would succeed.
  sem.__Init(1, 2);
  EXPECT_THROW(sem.V(2), semExp);
  EXPECT_TRUE(sem.P(0));
  EXPECT_FALSE(sem.P(0));
}

TEST(CSem, ThreadsRacingToMakeOneAgreeOnIt) {
  CSem sem;
  // Sized before the threads start, so the references they capture stay valid and each writes its
  // own element without a lock.
  std::vector<port::SemaphoreHandle> seen(8);
  std::vector<std::thread> threads;
  for (auto& handle : seen) {
    threads.emplace_back([&sem, &handle] {
      sem.__InitOnce(0, 1);
      handle = sem.Handle();
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto handle : seen) EXPECT_EQ(handle, seen[0]);

  // One that exists is kept, with its count.
  sem.V(1);
  // The count is now 1; a semaphore made afresh here would start at 0 and fail the last P(0).
  sem.__InitOnce(0, 1);
  EXPECT_EQ(sem.Handle(), seen[0]);
  EXPECT_TRUE(sem.P(0));
}

}  // namespace
}  // namespace Ruvo
