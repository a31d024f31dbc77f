// The POSIX side of error numbers: errno, the C library's texts, and the named failures' numbers.
#include "ruvo/port/error.h"

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace Ruvo::port {
namespace {

TEST(PosixError, LastErrorNumberIsErrno) {
  SetLastErrorNumber(ENOENT);
  // Reading errno directly checks the setter apart from LastErrorNumber.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(LastErrorNumber(), static_cast<uint32_t>(ENOENT));
}

// The wording is the C library's own, so these rows hold only while its messages are untranslated.
TEST(PosixError, TextOfKnownNumbers) {
  EXPECT_EQ(ErrorText(ENOENT), u"No such file or directory");
  EXPECT_EQ(ErrorText(EPIPE), u"Broken pipe");
  EXPECT_EQ(ErrorText(EFBIG), u"File too large");
}

TEST(PosixError, NamedFailuresAreTheirErrnoValues) {
  // kErrorInUse and kErrorMoreData are left out because they are made-up numbers with no errno
  // value to match.
  const std::pair<uint32_t, int> names[] = {
      {kErrorInvalidParameter, EINVAL}, {kErrorInsufficientBuffer, ERANGE},
      {kErrorNotFound, ENOENT},         {kErrorAlreadyExists, EEXIST},
      {kErrorAccessDenied, EACCES},     {kErrorIsDirectory, EISDIR},
      {kErrorNotSupported, EOPNOTSUPP}, {kErrorBrokenPipe, EPIPE},
      {kErrorBadFormat, ENOEXEC},       {kErrorTooManyPosts, EOVERFLOW},
      {kErrorNoMoreSlots, EAGAIN},      {kErrorDeadlock, EDEADLK},
      {kErrorNameTooLong, ENAMETOOLONG}, {kErrorLinkLoop, ELOOP},
      {kErrorNotDirectory, ENOTDIR},
  };
  for (const auto& [name, value] : names) EXPECT_EQ(name, static_cast<uint32_t>(value));
  // 0xFFFFFFFF lies above 0x7FFFFFFF, so ErrorText returns empty text without asking the C
  // library.
  EXPECT_EQ(ErrorText(kErrorMoreData), u"");
}

}  // namespace
}  // namespace Ruvo::port
