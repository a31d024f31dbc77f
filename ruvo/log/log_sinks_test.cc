#include "ruvo/log/log_sinks.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"

namespace Ruvo {
namespace {

TEST(CFileLogSink, WritesOneLinePerEntry) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CFileLogSink sink(fds[1]);
  sink.Write(1700000000000042, 5, wbuffer::view(u"util.errhnd"), wbuffer::view(u"a\n  b é"));
  sink.Write(0, 3, wbuffer::view(u"x"), wbuffer::view(u""));
  sink.Flush();
  close(fds[1]);
  std::string written;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) written.append(chunk, n);
  close(fds[0]);
  EXPECT_EQ(written, "1700000000.000042 5 util.errhnd: a\n  b \xC3\xA9\n0.000000 3 x: \n");
}

TEST(CFileLogSink, FailedWriteIsThrown) {
  CFileLogSink sink(-1);
  try {
    sink.Write(0, 5, wbuffer::view(u"c"), wbuffer::view(u"m"));
    FAIL() << "no exception";
  } catch (const sysfileExp& e) {
    EXPECT_EQ(e.Code(), 1);
    wbuffer expected(u"CFileLogSink::Write - failed write the log\n");
    AppendSysErrorLines(expected, u"  sys error code = ", u"  sys error desc = ", 9);
    EXPECT_EQ(e.Description(), expected);
  }
}

// The entries are the sink's own: changing the texts written afterwards does not change them.
TEST(CMemoryLogSink, KeepsCopiesOfTheTexts) {
  CMemoryLogSink sink;
  char16_t channel[] = u"bank";
  char16_t message[] = u"amount=100";
  sink.Write(7, 5, wbuffer::view(channel), wbuffer::view(message));
  std::u16string_view(u"cash").copy(channel, 4);
  std::u16string_view(u"amount=999").copy(message, 10);
  const auto entries = sink.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].channel, wbuffer::view(u"bank"));
  EXPECT_EQ(entries[0].message, wbuffer::view(u"amount=100"));
}

}  // namespace
}  // namespace Ruvo
