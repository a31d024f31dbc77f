/*
 * Checks the record encoding down to single bytes. One test sends records through a BIFFStream
 * into a scratch file and compares the whole file with a stored reference. The others encode into
 * stack buffers and look at sizes, wrapped positions and the cutting of label texts, which ends at
 * the first zero byte or after 255 bytes, whichever comes first.
 */
#include "miniexcel/biff_records.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miniexcel/test_files.h"

namespace miniexcel {
namespace {

using testing::Letters;
using testing::Reference;

excelValueAttributes At(int row, int column) {
  excelValueAttributes where;
  where.row = row;
  where.column = column;
  return where;
}

// Each record written on its own through the common base, as a stream of records would be.
TEST(BIFFRecords, WrittenOneByOneGiveTheReferenceFile) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("records.xls");
  BIFFStream stream(std::fopen(path.c_str(), "wb"));
  ASSERT_NE(stream.Stream(), nullptr);

  // The order counts, since the files are compared byte for byte; the numbers stand before the
  // labels, not in row order.
  std::vector<std::unique_ptr<BIFFRecord>> records;
  records.push_back(std::make_unique<excelBOF>());
  records.push_back(std::make_unique<excelNUMBER>(At(0, 1), 0.1));
  records.push_back(std::make_unique<excelNUMBER>(At(1, 0), -2.0));
  records.push_back(std::make_unique<excelLABEL>(At(0, 0), "x"));
  records.push_back(std::make_unique<excelLABEL>(At(2, 3), "hello"));
  for (const auto& record : records) EXPECT_TRUE(record->WriteTo(stream));
  unsigned char eof[kEOFSize];
  EXPECT_TRUE(stream.Write(eof, EncodeEOF(eof)));
  // Closing must come before the file is read back, because fclose flushes what stdio still
  // buffers.
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(stream.Stream(), nullptr);

  EXPECT_EQ(testing::ReadFile(path), Reference("mixed.xls"));
}

TEST(BIFFRecords, EncodedSizesAndLowSixteenBitsOfPositions) {
  unsigned char bytes[kMaxRecordSize];
  EXPECT_EQ(excelBOF().Encode(bytes), excelBOF::kSize);
  EXPECT_EQ(excelNUMBER(At(0x12345, 0x7FFF0001), 1.0).Encode(bytes), excelNUMBER::kSize);
  // Offset 4 skips the header. Row 0x12345 keeps 0x2345 and column 0x7FFF0001 keeps 0x0001, low
  // byte first. The explicit length 4 is needed because the expected bytes contain a zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 4, 4), std::string("\x45\x23\x01\x00", 4));
  EXPECT_EQ(excelLABEL(At(-1, 65536), "").Encode(bytes), 12u);
  // Row -1 wraps to 0xFFFF and column 65536 to 0.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 4, 4), std::string("\xFF\xFF\x00\x00", 4));
}

TEST(BIFFRecords, LabelKeepsTextUpToFirstZeroAndAt255Bytes) {
  const std::string long_text = Letters(300);
  struct Case {
    const char* name;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"empty", "", ""},
      {"short", "ab", "ab"},
      {"exactly 255", Letters(255), Letters(255)},
      {"256 cut", Letters(256), Letters(255)},
      {"300 cut", long_text, Letters(255)},
      {"zero inside", std::string("ab\0cd", 5), "ab"},
      {"zero first", std::string("\0ab", 3), ""},
      {"zero after the cut", Letters(255) + std::string("\0", 1), Letters(255)},
      {"high bytes", "\xE4\xB8\xAD\xFF", "\xE4\xB8\xAD\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a size, and as a zero-terminated text (which ends at the first zero by nature).
    const excelLABEL sized(At(0, 0), c.bytes.data(), c.bytes.size());
    const excelLABEL terminated(At(0, 0), c.bytes.c_str());
    for (const excelLABEL* label : {&sized, &terminated}) {
      EXPECT_EQ(label->TextLength(), c.kept.size());
      EXPECT_EQ(std::string(label->Text()), c.kept);
      unsigned char bytes[kMaxRecordSize];
      const std::size_t size = label->Encode(bytes);
      ASSERT_EQ(size, 12 + c.kept.size());
      // The body length needs both bytes for long texts: 8 + 255 = 263 is 0x0107, stored as 07 01.
      EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(8 + c.kept.size()));
      // Byte 11 is the text length, the last byte before the text.
      EXPECT_EQ(bytes[11], c.kept.size());
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 12, c.kept.size()), c.kept);
    }
  }
  // Only the given size is looked at, even without any zero byte after it.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_STREQ(excelLABEL(At(0, 0), unterminated, 2).Text(), "xy");
  // For null the constructor skips its copy loop and stores just the terminator.
  EXPECT_STREQ(excelLABEL(At(0, 0), nullptr).Text(), "");
}

}  // namespace
}  // namespace miniexcel
