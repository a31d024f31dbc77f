/*
 * Checks the bytes the file sink sends through a pipe, the exception it throws for a handle that
 * is not open, and the memory sink's independence from the poster's buffers. The sinks are called
 * directly, without a logger. The pipe test writes first and reads afterwards on the same thread,
 * so its text must fit in what the pipe can hold.
 */
#include "ruvo/log/log_sinks.h"

#include <string>

#include <gtest/gtest.h>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/system_probes.h"

namespace Ruvo {
namespace {

TEST(CFileLogSink, WritesOneLinePerEntry) {
  port::testing::PipeEnds pipe;
  ASSERT_EQ(port::testing::MakePipe(pipe), 0u);
  CFileLogSink sink(pipe.write);
  sink.Write(1700000000000042, 5, wbuffer::view(u"util.errhnd"), wbuffer::view(u"a\n  b é"));
  // Time zero with an empty text: the line still has its six zeros and the separator after the
  // channel.
  sink.Write(0, 3, wbuffer::view(u"x"), wbuffer::view(u""));
  sink.Flush();
  // The read loop below runs to the end of the pipe, which comes only once the write end is
  // closed.
  port::FileClose(pipe.write);
  std::string written;
  char chunk[256];
  for (uint32_t n; port::FileRead(pipe.read, chunk, sizeof chunk, n) == 0 && n > 0;) {
    written.append(chunk, n);
  }
  port::FileClose(pipe.read);
  EXPECT_EQ(written, "1700000000.000042 5 util.errhnd: a\n  b \xC3\xA9\n0.000000 3 x: \n");
}

// The system's number for a handle that is not open.
#ifdef _WIN32
constexpr uint32_t kBadHandle = 6;  // ERROR_INVALID_HANDLE
#else
constexpr uint32_t kBadHandle = 9;  // EBADF
#endif

TEST(CFileLogSink, FailedWriteIsThrown) {
  CFileLogSink sink(-1);
  try {
    sink.Write(0, 5, wbuffer::view(u"c"), wbuffer::view(u"m"));
    FAIL() << "no exception";
  } catch (const sysfileExp& e) {
    EXPECT_EQ(e.Code(), 1);
    wbuffer expected(u"CFileLogSink::Write - failed write the log\n");
    AppendSysErrorLines(expected, u"  sys error code = ", u"  sys error desc = ", kBadHandle);
    EXPECT_EQ(std::u16string(e.Description().sv()), std::u16string(expected.sv()));
  }
}

// The entries are the sink's own: changing the texts written afterwards does not change them.
TEST(CMemoryLogSink, KeepsCopiesOfTheTexts) {
  CMemoryLogSink sink;
  char16_t channel[] = u"bank";
  char16_t message[] = u"amount=100";
  sink.Write(7, 5, wbuffer::view(channel), wbuffer::view(message));
  // The new texts are as long as the old ones, so a sink that had kept views would now read cash
  // and amount=999.
  std::u16string_view(u"cash").copy(channel, 4);
  std::u16string_view(u"amount=999").copy(message, 10);
  const auto entries = sink.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].channel, wbuffer::view(u"bank"));
  EXPECT_EQ(entries[0].message, wbuffer::view(u"amount=100"));
}

}  // namespace
}  // namespace Ruvo
