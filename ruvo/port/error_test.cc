#include "ruvo/port/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(OsError, LastErrorNumberIsErrno) {
  SetLastErrorNumber(ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(LastErrorNumber(), static_cast<uint32_t>(ENOENT));
}

TEST(OsError, TextOfKnownNumbers) {
  EXPECT_EQ(ErrorText(ENOENT), u"No such file or directory");
  EXPECT_EQ(ErrorText(EPIPE), u"Broken pipe");
  EXPECT_EQ(ErrorText(EFBIG), u"File too large");
}

TEST(OsError, UnknownNumberGivesEmptyTextAndKeepsErrno) {
  for (uint32_t n : {99999u, 0xFFFFFFFFu, 0x80000000u}) {
    SetLastErrorNumber(EACCES);
    EXPECT_EQ(ErrorText(n), u"");
    EXPECT_EQ(errno, EACCES);
  }
  SetLastErrorNumber(EINTR);
  EXPECT_FALSE(ErrorText(ENOENT).empty());
  EXPECT_EQ(errno, EINTR);
}

}  // namespace
}  // namespace Ruvo::port
