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

}  // namespace
}  // namespace Ruvo
