/*
 * Checks that the machine record is one shared object agreeing with the processor queries, and
 * that forcing the flag overrides it temporarily.
 */
#include "ruvo/sys/sys_info.h"

#include <gtest/gtest.h>

#include "ruvo/port/thread.h"
#include "ruvo/sys/testing/sync_testing.h"

namespace Ruvo {
namespace {

TEST(SysInfo, RecordsTheMachineAndCanBeForcedToOneProcessor) {
  const TSysInfo& info = GetSysInfo();
  EXPECT_EQ(&GetSysInfo(), &info);
  EXPECT_EQ(GetProcessorCount(), port::ProcessorCount());
  EXPECT_EQ(info.multiprocessor, GetProcessorCount() > 1 ? 1 : 0);
  EXPECT_EQ(info.can_yield, 1);
  EXPECT_EQ(IsMultiprocessor(), info.multiprocessor == 1);

  for (const bool forced : {false, true}) {
    // Leaving each round stores -1, so the check after the loop consults the record again.
    const test_support::ForcedMultiprocessor scope(forced);
    EXPECT_EQ(IsMultiprocessor(), forced);
  }
  EXPECT_EQ(IsMultiprocessor(), info.multiprocessor == 1);
}

}  // namespace
}  // namespace Ruvo
