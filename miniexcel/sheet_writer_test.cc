#include "miniexcel/sheet_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "miniexcel/test_files.h"

namespace miniexcel {
namespace {

using testing::Letters;
using testing::Reference;

class SheetWriterTest : public ::testing::Test {
 protected:
  std::FILE* Open(const char* mode = "wb") {
    std::FILE* stream = std::fopen(path_.c_str(), mode);
    EXPECT_NE(stream, nullptr);
    return stream;
  }
  std::string Written() const { return testing::ReadFile(path_); }

  testing::ScratchDir dir_;
  std::string path_ = dir_.Path("out.xls");
};

// The LABEL of text put in place at next, the room after it scribbled over to the end: where the
// record after it starts.
unsigned char* PutLabelAt(unsigned char* next, std::int32_t row, std::int32_t column,
                          const std::string& text) {
  std::memset(next + kLABELHeadSize, 'Z', excelSheetWriter::kLabelTextRoom);
  std::memcpy(next + kLABELHeadSize, text.data(), text.size());
  excelValueAttributes where;
  where.row = row;
  where.column = column;
  EncodeLABELHead(next, where, text.size());
  return next + kLABELHeadSize + text.size();
}

// A LABEL whose text is put in place, in a run of its own.
bool PutLabel(excelSheetWriter& w, std::int32_t row, std::int32_t column, const std::string& text) {
  const excelSheetWriter::LabelRun run = w.BeginLabelRun();
  if (run.next == nullptr) return false;
  return w.EndLabelRun(PutLabelAt(run.next, row, column, text));
}

TEST_F(SheetWriterTest, WritesTheReferenceFiles) {
  const std::string long_text = Letters(300);
  struct Case {
    const char* reference;
    std::function<void(excelSheetWriter&)> write;
    excelFormatRecords formats = excelFormatRecords::kNone;
    std::optional<std::uint16_t> code_page = std::nullopt;
  } cases[] = {
      {"empty.xls", [](excelSheetWriter&) {}},
      {"label_ab.xls", [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(1, 2, "ab", 2)); }},
      // The text ends at its first zero byte.
      {"label_ab.xls", [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(1, 2, "ab\0cd", 5)); }},
      // Texts put in place.
      {"label_ab.xls", [](excelSheetWriter& w) { EXPECT_TRUE(PutLabel(w, 1, 2, "ab")); }},
      {"label_255.xls",
       [&](excelSheetWriter& w) { EXPECT_TRUE(PutLabel(w, 0, 0, long_text.substr(0, 255))); }},
      {"label_empty.xls", [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(4, 1, "", 0)); }},
      {"label_empty.xls", [](excelSheetWriter& w) { EXPECT_TRUE(PutLabel(w, 4, 1, "")); }},
      {"label_255.xls",
       [&](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(0, 0, long_text.data(), 300)); }},
      // Rows and columns keep their low 16 bits; records come out in the order written.
      {"mixed.xls",
       [](excelSheetWriter& w) {
         EXPECT_TRUE(w.WriteNumber(0x10000, 0x20001, 0.1));
         EXPECT_TRUE(w.WriteNumber(1, 0, -2.0));
         EXPECT_TRUE(w.WriteLabel(0, 0x10000, "x", 1));
         EXPECT_TRUE(w.WriteLabel(2, 3, "hello", 5));
       }},
      {"growth.xls", [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(3, 5, "z", 1)); }},
      // The default cell format comes right after BOF.
      {"format_ab.xls", [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(1, 2, "ab", 2)); },
       excelFormatRecords::kDefault},
      // The code page comes right after BOF, before the cell format.
      {"codepage_936.xls",
       [](excelSheetWriter& w) { EXPECT_TRUE(w.WriteLabel(0, 0, "\xd6\xd0\xce\xc4", 4)); },
       excelFormatRecords::kDefault, 936},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    excelSheetWriter writer(Open(), c.formats, c.code_page);
    c.write(writer);
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(writer.ErrorNumber(), 0);
    const std::string expected = Reference(c.reference);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Written(), expected);
  }
}

// Far more records than one batch holds, of every text length, so records land on and across
// every batch boundary: written one by one, put in place one by one, and put in runs of a
// thousand.
TEST_F(SheetWriterTest, LargeSheetKeepsEveryRecordWhole) {
  const std::string letters = Letters(300);
  constexpr std::size_t kNumbers = 5000;
  constexpr std::size_t kLabels = 60000;
  excelSheetWriter writer(Open());
  for (std::size_t i = 0; i < kNumbers; ++i) ASSERT_TRUE(writer.WriteNumber(i, 1, i * 0.5));
  const auto text_of = [&](std::size_t i) {
    return letters.substr(0, std::min<std::size_t>(i % 301, 255));
  };
  for (std::size_t i = 0; i < kLabels;) {
    const std::size_t end = i + 1000;
    if (i / 1000 % 3 == 2) {
      excelSheetWriter::LabelRun run = writer.BeginLabelRun();
      for (; i < end; ++i) {
        ASSERT_NE(run.next, nullptr);
        if (run.next > run.limit) {
          ASSERT_TRUE(writer.EndLabelRun(run.next));
          run = writer.BeginLabelRun();
        }
        run.next = PutLabelAt(run.next, static_cast<std::int32_t>(i / 7),
                              static_cast<std::int32_t>(i % 7), text_of(i));
      }
      ASSERT_TRUE(writer.EndLabelRun(run.next));
      continue;
    }
    for (; i < end; ++i) {
      if (i / 1000 % 3 == 0) {
        ASSERT_TRUE(PutLabel(writer, static_cast<std::int32_t>(i / 7),
                             static_cast<std::int32_t>(i % 7), text_of(i)));
      } else {
        ASSERT_TRUE(writer.WriteLabel(i / 7, i % 7, letters.data(), i % 301));
      }
    }
  }
  ASSERT_TRUE(writer.Finish());

  const std::vector<testing::Record> records = testing::ParseRecords(Written());
  ASSERT_EQ(records.size(), 1 + kNumbers + kLabels + 1);
  EXPECT_EQ(records.front().type, 0x0009);
  EXPECT_EQ(records.back().type, 0x000A);
  for (std::size_t i = 0; i < kNumbers; ++i) {
    const testing::Record& r = records[1 + i];
    ASSERT_EQ(r.type, 0x0003) << i;
    ASSERT_EQ(r.row, static_cast<std::uint16_t>(i)) << i;
    ASSERT_EQ(r.value, i * 0.5) << i;
  }
  for (std::size_t i = 0; i < kLabels; ++i) {
    const testing::Record& r = records[1 + kNumbers + i];
    ASSERT_EQ(r.type, 0x0004) << i;
    ASSERT_EQ(r.row, i / 7) << i;
    ASSERT_EQ(r.column, i % 7) << i;
    ASSERT_EQ(r.text, text_of(i)) << i;
  }
}

TEST_F(SheetWriterTest, FinishClosesOnceAndLaterWritesAreRefused) {
  std::FILE* stream = Open();
  const int fd = fileno(stream);
  excelSheetWriter writer(stream);
  EXPECT_TRUE(writer.WriteLabel(1, 2, "ab", 2));
  EXPECT_TRUE(writer.Finish());
  EXPECT_FALSE(testing::IsOpenDescriptor(fd));
  EXPECT_TRUE(writer.Finish());
  EXPECT_FALSE(writer.WriteLabel(0, 0, "late", 4));
  EXPECT_FALSE(writer.WriteNumber(0, 0, 1.0));
  EXPECT_EQ(writer.BeginLabelRun().next, nullptr);
  EXPECT_EQ(Written(), Reference("label_ab.xls"));
}

TEST_F(SheetWriterTest, WriterGivenUpWithoutFinishStillClosesTheStream) {
  std::FILE* stream = Open();
  const int fd = fileno(stream);
  {
    excelSheetWriter writer(stream);
    EXPECT_TRUE(writer.WriteLabel(0, 0, "unfinished", 10));
  }
  EXPECT_FALSE(testing::IsOpenDescriptor(fd));
}

TEST(SheetWriter, NullStreamIsAFailure) {
  excelSheetWriter writer(nullptr);
  EXPECT_FALSE(writer.Good());
  EXPECT_EQ(writer.ErrorNumber(), EINVAL);
  EXPECT_FALSE(writer.WriteLabel(0, 0, "a", 1));
  EXPECT_EQ(writer.BeginLabelRun().next, nullptr);
  EXPECT_FALSE(writer.Finish());
}

// A full device takes nothing: a small sheet fails when the stream is closed, a large one while
// it is written; either way the stream is closed and the reason is the device's.
TEST(SheetWriter, FullDeviceIsReportedAndTheStreamClosed) {
  for (std::size_t labels : {1u, 100000u}) {
    SCOPED_TRACE(labels);
    std::FILE* stream = std::fopen("/dev/full", "wb");
    if (stream == nullptr) GTEST_SKIP() << "no /dev/full here";
    const int fd = fileno(stream);
    excelSheetWriter writer(stream);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < labels; ++i) refused += !writer.WriteLabel(i, 0, "text", 4);
    if (labels > 1) {
      EXPECT_GT(refused, 0u);
      EXPECT_EQ(writer.ErrorNumber(), ENOSPC);
    }
    EXPECT_FALSE(writer.Finish());
    EXPECT_EQ(writer.ErrorNumber(), ENOSPC);
    EXPECT_FALSE(testing::IsOpenDescriptor(fd));
  }
}

}  // namespace
}  // namespace miniexcel
