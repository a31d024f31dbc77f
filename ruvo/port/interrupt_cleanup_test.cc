/*
 * Checks which paths are refused a slot, and that a full table gives a freed slot out again.
 */
#include "ruvo/port/interrupt_cleanup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(InterruptCleanup, FullTableAndUnusablePathsGiveNoSlot) {
  EXPECT_EQ(RegisterFileForRemoval(u""), -1);
  EXPECT_EQ(RegisterFileForRemoval(std::u16string(40000, u'x')), -1);  // past any system's limit
  EXPECT_EQ(RegisterFileForRemoval(std::u16string(u"a\0b", 3)), -1);
  std::vector<int> taken;
  for (int slot; (slot = RegisterFileForRemoval(u"/nonexistent/x")) >= 0;) taken.push_back(slot);
  EXPECT_GE(taken.size(), 4u);
  UnregisterFile(taken.back());
  // All other slots are still taken, so only the freed number can come back; the last loop then
  // releases it too.
  EXPECT_EQ(RegisterFileForRemoval(u"/nonexistent/y"), taken.back());
  for (int slot : taken) UnregisterFile(slot);
}

}  // namespace
}  // namespace Ruvo::port
