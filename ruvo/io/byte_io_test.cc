/*
 * Runs the memory device over small local buffers and compares the stored bytes and the position
 * after writes, reads and seeks, including a gap past the end and offsets that wrap at 32 bits.
 */
#include "ruvo/io/byte_io.h"

#include <string>

#include <gtest/gtest.h>

namespace Ruvo {
namespace {

std::string Str(const byte_buffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}
byte_buffer Bytes(const std::string& s) {
  return byte_buffer(reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<uint32_t>(s.size()));
}

TEST(ByteIO, WritesOverwriteExtendAndFillGapsWithZeros) {
  byte_buffer bytes;
  CByteIO io(&bytes);
  EXPECT_EQ(io.Write("abcdef", 6), 6u);
  io.SeekFromBegin(2);
  EXPECT_EQ(io.Write("XY", 2), 2u);
  EXPECT_EQ(Str(bytes), "abXYef");  // inside the data: the length stays
  EXPECT_EQ(io.GetCurrentPos(), 4);

  io.SeekFromEnd(3);  // three bytes past the end
  // The position is 6 + 3 = 9, so bytes 6 to 8 become zero and z lands at 9.
  EXPECT_EQ(io.Write("z", 1), 1u);
  // The explicit length keeps the expected string from ending at its first zero byte.
  EXPECT_EQ(Str(bytes), std::string("abXYef\0\0\0z", 10));
  EXPECT_EQ(io.GetSize(), 10);

  EXPECT_EQ(io.Write("q", 0), 0u);
  EXPECT_EQ(io.GetCurrentPos(), 10);
}

TEST(ByteIO, WriteLeavesOtherHoldersOfTheBufferAlone) {
  byte_buffer bytes = Bytes("hello");
  const byte_buffer other = bytes;
  CByteIO io(&bytes);
  io.Write("J", 1);
  EXPECT_EQ(Str(bytes), "Jello");
  EXPECT_EQ(Str(other), "hello");
}

TEST(ByteIO, SeeksKeepTheLow32BitsAndWrap) {
  byte_buffer bytes = Bytes("0123456789");
  CByteIO io(&bytes);
  io.SeekFromBegin(int64_t{0x100000003});
  EXPECT_EQ(io.GetCurrentPos(), 3);
  io.SeekFromCurrent(-2);
  EXPECT_EQ(io.GetCurrentPos(), 1);
  io.SeekFromCurrent(-2);  // below 0 wraps to a huge position: nothing to read there
  EXPECT_EQ(io.GetCurrentPos(), 0xFFFFFFFF);
  char c = 0;
  EXPECT_EQ(io.Read(&c, 1), 0u);
  // 10 + 0xFFFFFFFF wraps to 9, the index of the last byte.
  io.SeekFromEnd(-1);
  EXPECT_EQ(io.Read(&c, 1), 1u);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(io.Read(&c, 0), 0u);
}

}  // namespace
}  // namespace Ruvo
