/*
 * Checks the memory source over short literal buffers: reads and seeks against hand-counted
 * positions, independence from the caller's buffer, and deletion through both base interfaces.
 */
#include "ruvo/io/mem_source.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace Ruvo {
namespace {

byte_buffer Bytes(const std::string& s) {
  return byte_buffer(reinterpret_cast<const unsigned char*>(s.data()),
                     static_cast<uint32_t>(s.size()));
}

TEST(MemSource, ReadsInPiecesToTheEnd) {
  CMemSource source(Bytes("0123456789"));
  char out[4];
  EXPECT_EQ(source.Read(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(source.Read(out, 4), 4u);
  EXPECT_FALSE(source.IsEOF());
  // Eight of the ten bytes are gone, so a request for four yields the last two.
  EXPECT_EQ(source.Read(out, 4), 2u);
  EXPECT_EQ(std::string(out, 2), "89");
  EXPECT_TRUE(source.IsEOF());
  EXPECT_EQ(source.Read(out, 4), 0u);
}

TEST(MemSource, SeekPastTheEndReadsNothing) {
  CMemSource source(Bytes("0123456789"));
  // The offset is added to the size, 10 + 5 = 15, and is not clamped to the end.
  source.SeekFromEnd(5);
  EXPECT_EQ(source.GetCurrentPos(), 15);
  char c;
  EXPECT_EQ(source.Read(&c, 1), 0u);
  EXPECT_TRUE(source.IsEOF());
  EXPECT_EQ(source.GetSize(), 10);

  source.SeekFromBegin(7);
  EXPECT_FALSE(source.IsEOF());
  // 7 - 3 = 4, where the digit is '4'; having been past the end leaves no lasting mark.
  source.SeekFromCurrent(-3);
  EXPECT_EQ(source.Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
}

TEST(MemSource, KeepsItsOwnCopyAndHandsItOut) {
  byte_buffer original = Bytes("abc");
  CMemSource source(original);
  original.push_back('d');  // the source does not see later changes
  char out[8];
  EXPECT_EQ(source.Read(out, 8), 3u);

  // A byte already in the output shows that GetBuffer replaces the contents instead of appending.
  const unsigned char stale[] = {9};
  byte_buffer copy(stale, 1);
  EXPECT_TRUE(source.GetBuffer(copy));  // the whole buffer, wherever the position is
  EXPECT_EQ(copy, Bytes("abc"));
}

TEST(MemSource, DescribesItselfAndDiesThroughEitherInterface) {
  auto source = std::make_unique<CMemSource>(Bytes("x"));
  EXPECT_TRUE(source->IsValid());
  EXPECT_EQ(source->GetKind(), 6);
  EXPECT_EQ(std::u16string(source->GetDescription()), u"Generic Seekable Data Source");

  // Ownership moves to the base pointer, so reset() relies on a virtual destructor in
  // ISeekableObj.
  std::unique_ptr<ISeekableObj> as_seekable(source.release());
  EXPECT_EQ(as_seekable->GetSize(), 1);
  as_seekable.reset();
  std::unique_ptr<TDataSource> as_source = std::make_unique<CMemSource>(Bytes("y"));
  EXPECT_FALSE(as_source->IsEOF());
}

}  // namespace
}  // namespace Ruvo
