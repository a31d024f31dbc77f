// The POSIX side of the thread facts: kernel thread ids, also after fork, the single-threaded
// state of a child, and the affinity mask.
#include "ruvo/port/thread.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(PosixThread, IdIsTheKernelThreadIdAlsoAfterFork) {
  const uint32_t main_id = CurrentThreadId();
  EXPECT_EQ(main_id, static_cast<uint32_t>(gettid()));
  EXPECT_EQ(CurrentThreadId(), main_id);

  // The child's one thread must not go on with the id its parent's thread had.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uint32_t id = CurrentThreadId();
    _exit(id == static_cast<uint32_t>(gettid()) && id != main_id ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PosixThread, ProcessorCountFollowsTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(ProcessorCount(), static_cast<uint32_t>(CPU_COUNT(&allowed)));

  // A thread held to one processor counts one; its mask is its own, so the test's is untouched.
  uint32_t pinned_count = 0;
  std::thread([&] {
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned_count = ProcessorCount();
  }).join();
  EXPECT_EQ(pinned_count, 1u);
  EXPECT_EQ(ProcessorCount(), static_cast<uint32_t>(CPU_COUNT(&allowed)));
}

}  // namespace
}  // namespace Ruvo::port
