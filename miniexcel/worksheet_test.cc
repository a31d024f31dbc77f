/*
 * Checks the grid by itself and through the files it saves, which are compared with the reference
 * files that the sheet writer's tests also use. The saving tests open a stream, hand it to Save
 * and then look at the bytes, the error number or the descriptor. The remaining tests look only at
 * the grid's size, its cells and the positions stored in them.
 */
#include "miniexcel/worksheet.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "miniexcel/test_files.h"

namespace miniexcel {
namespace {

using testing::Letters;
using testing::Reference;

TEST(ExcelWorksheet, SavesTheReferenceFiles) {
  // Longer than the 255 bytes a LABEL keeps, so its case also covers the cut.
  const std::string long_text = Letters(300);
  struct Case {
    const char* reference;
    std::function<void(excelWorksheet&)> fill;
  } cases[] = {
      {"empty.xls", [](excelWorksheet&) {}},
      {"label_ab.xls", [](excelWorksheet& s) { s.Cell(1, 2).SetText("ab"); }},
      {"label_empty.xls", [](excelWorksheet& s) { s.Cell(4, 1).SetText(""); }},
      {"label_255.xls", [&](excelWorksheet& s) { s.Cell(0, 0).SetText(long_text.c_str()); }},
      // Filled in an order unlike the file's; the numbers still come first, and cells that
      // were only touched, or were texts once, are written as what they are now.
      {"mixed.xls",
       [](excelWorksheet& s) {
         // Saved as 0.1 at (0, 1) and -2.0 at (1, 0), then "x" and "hello". The cells touched at
         // (1, 1) and (1, 5) stay empty and give no record.
         s.Cell(2, 3).SetText("hello");
         s.Cell(1, 1);
         s.Cell(0, 0).SetText("x");
         s.Cell(1, 0).SetText("becomes a number");
         s.Cell(1, 0).SetNumber(-2.0);
         s.Cell(0, 1).SetNumber(0.1);
         s.Cell(1, 5);
       }},
      {"growth.xls", [](excelWorksheet& s) { s.Cell(3, 5).SetText("z"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    testing::ScratchDir dir;
    const std::string path = dir.Path("sheet.xls");
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    // Taken before Save, because the stream may not be asked for it once closed.
    const int fd = fileno(stream);
    excelWorksheet sheet;
    c.fill(sheet);
    // Starts at a value other than 0 to show that Save stores 0 on success.
    int error_number = -1;
    EXPECT_TRUE(sheet.Save(stream, &error_number));
    EXPECT_EQ(error_number, 0);
    EXPECT_FALSE(testing::IsOpenDescriptor(fd));
    const std::string expected = Reference(c.reference);
    // Even an empty sheet has BOF and EOF, so an empty string means that the reference could not
    // be read.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(testing::ReadFile(path), expected);
  }
}

TEST(ExcelWorksheet, CellGrowsRowsAndColumnsUpToThePosition) {
  excelWorksheet sheet;
  excelCell* far = &sheet.Cell(3, 5);
  EXPECT_EQ(sheet.RowCount(), 4u);
  EXPECT_EQ(sheet.CellCount(0), 0u);
  EXPECT_EQ(sheet.CellCount(2), 0u);
  EXPECT_EQ(sheet.CellCount(3), 6u);
  EXPECT_EQ(far->Type(), excelCellType::kEmpty);
  far->SetText("z");

  // Positions already there are handed out again without growing anything.
  EXPECT_EQ(&sheet.Cell(3, 5), far);
  EXPECT_EQ(sheet.Cell(3, 2).Type(), excelCellType::kEmpty);
  EXPECT_EQ(sheet.CellCount(3), 6u);

  // Growing other rows, and this row past the cell, never moves a cell to another position.
  sheet.Cell(0, 40).SetText("first row");
  sheet.Cell(9, 0);
  sheet.Cell(3, 1000).SetText("far right");
  // From here on cells are looked up anew: row 3 has grown from 6 to 1001 cells and the row list
  // from 4 to 10, either of which may have moved the storage far points into.
  EXPECT_EQ(sheet.RowCount(), 10u);
  EXPECT_EQ(sheet.CellCount(3), 1001u);
  EXPECT_STREQ(sheet.Cell(3, 5).Text(), "z");
  EXPECT_STREQ(sheet.Cell(0, 40).Text(), "first row");
  EXPECT_STREQ(sheet.Cell(3, 1000).Text(), "far right");
}

// SIZE_MAX + 1 would wrap to 0, so the position has to be refused before any resize.
TEST(ExcelWorksheet, PositionPastWhatAGridCanIndexIsALengthError) {
  excelWorksheet sheet;
  EXPECT_THROW(sheet.Cell(SIZE_MAX, 0), std::length_error);
  EXPECT_THROW(sheet.Cell(0, SIZE_MAX), std::length_error);
  EXPECT_EQ(sheet.RowCount(), 0u);  // a refused position adds no rows
}

TEST(ExcelWorksheet, SaveRecordsEachCellsPosition) {
  excelWorksheet sheet;
  sheet.Cell(2, 3).SetText("t");
  sheet.Cell(1, 4).SetNumber(1.0);
  // The file's bytes do not matter here, only what Save leaves in the grid.
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(sheet.Save(stream));
  EXPECT_EQ(sheet.Cell(2, 3).Attributes().row, 2);
  EXPECT_EQ(sheet.Cell(2, 3).Attributes().column, 3);
  EXPECT_EQ(sheet.Cell(1, 4).Attributes().row, 1);
  EXPECT_EQ(sheet.Cell(1, 4).Attributes().column, 4);
  EXPECT_STREQ(sheet.Cell(2, 3).Text(), "t");
}

TEST(ExcelWorksheet, SaveReportsAFailedWriteAndClosesTheStream) {
  // One record waits in the writer's buffer until Finish, so the failure comes at the end. 50000
  // records of 21 bytes (12 of head, 9 of text) make about a million bytes, more than the 256 KiB
  // buffer, so there it comes while cells are still being written.
  for (std::size_t rows : {1u, 50000u}) {
    SCOPED_TRACE(rows);
    std::FILE* stream = std::fopen("/dev/full", "wb");
    if (stream == nullptr) GTEST_SKIP() << "no /dev/full here";
    const int fd = fileno(stream);
    excelWorksheet sheet;
    for (std::size_t r = 0; r < rows; ++r) sheet.Cell(r, 0).SetText("some text");
    // Both error variables start at 0, so the ENOSPC found below must come from Save.
    int error_number = 0;
    errno = 0;
    EXPECT_FALSE(sheet.Save(stream, &error_number));
    EXPECT_EQ(error_number, ENOSPC);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_FALSE(testing::IsOpenDescriptor(fd));
  }
}

}  // namespace
}  // namespace miniexcel
