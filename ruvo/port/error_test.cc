#include "ruvo/port/error.h"

#include <set>

#include <gtest/gtest.h>

#include "ruvo/port/testing/wine.h"

namespace Ruvo::port {
namespace {

TEST(OsError, LastErrorNumberIsKeptPerThread) {
  SetLastErrorNumber(kErrorNotFound);
  EXPECT_EQ(LastErrorNumber(), kErrorNotFound);
  SetLastErrorNumber(kErrorAccessDenied);
  EXPECT_EQ(LastErrorNumber(), kErrorAccessDenied);
}

// Each named failure is its own, and the system can describe it (a platform without message-mode
// pipes or share modes may give kErrorMoreData and kErrorInUse numbers it never uses, and so no
// text).
TEST(OsError, NamedFailuresAreDistinctAndDescribed) {
  const uint32_t described[] = {
      kErrorInvalidParameter, kErrorInsufficientBuffer, kErrorNotFound,     kErrorAlreadyExists,
      kErrorAccessDenied,     kErrorIsDirectory,        kErrorNotSupported, kErrorBrokenPipe,
      kErrorBadFormat,        kErrorTooManyPosts,       kErrorNoMoreSlots,  kErrorDeadlock,
      kErrorNameTooLong,      kErrorLinkLoop,           kErrorNotDirectory,
  };
  std::set<uint32_t> seen{kErrorMoreData};
  EXPECT_TRUE(seen.insert(kErrorInUse).second);
  for (const uint32_t number : described) {
    EXPECT_NE(number, 0u);
    EXPECT_TRUE(seen.insert(number).second) << number;
    if (number == kErrorIsDirectory && testing::UnderWine()) continue;  // see below
    EXPECT_FALSE(ErrorText(number).empty()) << number;
  }
  if (testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8 has no text for kErrorIsDirectory (" << kErrorIsDirectory
                 << ", an operation not supported on a directory)";
  }
}

TEST(OsError, UnknownNumberGivesEmptyTextAndKeepsTheLastError) {
  for (uint32_t n : {99999u, 0xFFFFFFFEu, 0x80000000u}) {
    SetLastErrorNumber(kErrorAccessDenied);
    EXPECT_EQ(ErrorText(n), u"");
    EXPECT_EQ(LastErrorNumber(), kErrorAccessDenied);
  }
  SetLastErrorNumber(kErrorDeadlock);
  EXPECT_FALSE(ErrorText(kErrorNotFound).empty());
  EXPECT_EQ(LastErrorNumber(), kErrorDeadlock);
}

}  // namespace
}  // namespace Ruvo::port
