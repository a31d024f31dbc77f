/*
 * Sends text through a pipe and checks the bytes that come out and the error when nobody can read
 * them. Each test closes one end before the step it checks: the write end so that reading finds an
 * end, the read end so that writing fails.
 */
#include "ruvo/port/standard_streams.h"

#include <string>

#include <gtest/gtest.h>

#include "ruvo/port/error.h"
#include "ruvo/port/file.h"
#include "ruvo/port/testing/system_probes.h"

namespace Ruvo::port {
namespace {

#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// Reads blocks of up to 256 bytes until a read gives none or fails. The write end must be closed
// first, or the last read would wait for more.
std::string ReadAll(FileHandle handle) {
  std::string bytes;
  char block[256];
  uint32_t got = 0;
  while (FileRead(handle, block, sizeof block, got) == 0 && got != 0) bytes.append(block, got);
  return bytes;
}

// What a file or a pipe gets: UTF-8, the bytes that names not in UTF-8 were decoded from, and
// the platform's line ends.
TEST(WriteText, APipeGetsUtf8AndThePlatformsLineEnds) {
  testing::PipeEnds pipe;
  ASSERT_EQ(testing::MakePipe(pipe), 0u);
  // The lone surrogate DCE9 stands for the raw byte E9, which must come out as that single byte
  // and not as a UTF-8 sequence.
  EXPECT_EQ(WriteText(pipe.write, u"\u6570\u636e.xls\nZo\u00eb \xDCE9t\xDCE9\n"), 0u);
  EXPECT_EQ(WriteText(pipe.write, u""), 0u);
  ASSERT_EQ(FileClose(pipe.write), 0u);
  EXPECT_EQ(ReadAll(pipe.read), std::string("\xe6\x95\xb0\xe6\x8d\xae.xls") + kLineEnd +
                                    "Zo\xc3\xab \xe9t\xe9" + kLineEnd);
  EXPECT_EQ(FileClose(pipe.read), 0u);
}

TEST(WriteText, AReaderThatHasGoneFailsTheWriteAlone) {
  testing::PipeEnds pipe;
  ASSERT_EQ(testing::MakePipe(pipe), 0u);
  ASSERT_EQ(FileClose(pipe.read), 0u);
  // On POSIX such a write raises SIGPIPE, which by default ends the process; getting an error
  // number back shows that it did not.
  EXPECT_EQ(WriteText(pipe.write, u"lost\n"), kErrorBrokenPipe);
  EXPECT_EQ(FileClose(pipe.write), 0u);
}

}  // namespace
}  // namespace Ruvo::port
