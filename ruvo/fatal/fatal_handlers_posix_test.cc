// The crash reports of the faults only POSIX systems raise this way: a misaligned access with the
// processor's alignment check on, the signals that end a process with a core dump without a fault,
// and a mapped page the system cannot supply.
#include "ruvo/fatal/fatal_handlers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ruvo/fatal/fatal_death_test.h"

namespace Ruvo {
namespace {

using testing::g_read_only_value;
using testing::LoadUnchecked;
using testing::Narrow;
using testing::SehReport;

#if defined(__x86_64__)
// Turns the processor's alignment check on and loads from address, in one go: with the check on,
// any misaligned access of the code in between would fault first.
__attribute__((always_inline)) inline int LoadWithAlignmentCheck(const volatile void* address) {
  int value;
  asm volatile(
      "lea -128(%%rsp), %%rsp\n\t"  // past the red zone, which the compiler may be using
      "pushfq\n\t"
      "orl $0x40000, (%%rsp)\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      "movl (%1), %0"
      : "=r"(value)
      : "r"(address)
      : "memory", "cc");
  return value;
}

// The report is written although the check stays on in the handler, where the system leaves it.
TEST(FatalHandlersDeathTest, MisalignedLoadWithAlignmentCheckOn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own signal handler runs first, with the check still on, "
                  "and faults itself";
#endif
  alignas(8) static char bytes[16] = {};
  EXPECT_FATAL_REPORT(
      g_read_only_value = LoadWithAlignmentCheck(bytes + 1),
      SehReport(Narrow(u"The thread tried to read or write data that is misaligned on hardware "
                       u"that does not provide alignment. For example, 16-bit values must be "
                       u"aligned on 2-byte boundaries; 32-bit values on 4-byte boundaries, and "
                       u"so on"),
                "80000002", ""),
      FatalHandlersDeathTest_MisalignedLoadWithAlignmentCheckOn);
}
#endif

// The other signals that end a process with a core dump: an abort (how the C library ends on a
// corrupt heap), a system call the system refuses, the processor-time quota used up. Sent by the
// process itself, they carry no fault address.
TEST(FatalHandlersDeathTest, AbortAndTheOtherFatalSignals) {
  EXPECT_FATAL_REPORT(std::abort(), SehReport("Unknown Exception", "40000015", ""),
                      FatalHandlersDeathTest_AbortAndTheOtherFatalSignals);
  EXPECT_FATAL_REPORT(raise(SIGSYS), SehReport("Unknown Exception", "C000001C", ""),
                      FatalHandlersDeathTest_AbortAndTheOtherFatalSignals);
  EXPECT_FATAL_REPORT(raise(SIGXCPU), SehReport("Unknown Exception", "C0000044", ""),
                      FatalHandlersDeathTest_AbortAndTheOtherFatalSignals);
}

// A page of a mapped file beyond the file's end: the system cannot supply it.
TEST(FatalHandlersDeathTest, MappedPageBeyondTheEndOfItsFile) {
  std::string name = ::testing::TempDir() + "tabvert-mapped-XXXXXX";
  const int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  unlink(name.c_str());
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);  // the file is empty
  ASSERT_NE(page, MAP_FAILED);
  const volatile int* beyond = static_cast<const volatile int*>(page);
  EXPECT_FATAL_REPORT(
      g_read_only_value = LoadUnchecked(beyond),
      SehReport(Narrow(u"The thread tried to access a page that was not present, and the system "
                       u"was unable to load the page. For example, this exception might occur "
                       u"if a network connection is lost while running a program over the "
                       u"network"),
                "C0000006", "0x0; 0x[0-9A-F]+"),
      FatalHandlersDeathTest_MappedPageBeyondTheEndOfItsFile);
  munmap(page, 4096);
  close(fd);
}

}  // namespace
}  // namespace Ruvo
