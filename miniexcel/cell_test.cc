#include "miniexcel/cell.h"

#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace miniexcel {
namespace {

TEST(ExcelCell, NewCellIsEmptyAndZero) {
  const excelCell cell;
  EXPECT_EQ(cell.Type(), excelCellType::kEmpty);
  EXPECT_EQ(cell.Text(), nullptr);
  EXPECT_EQ(cell.Value(), 0.0);
  EXPECT_EQ(cell.Attributes().row, 0);
  EXPECT_EQ(cell.Attributes().column, 0);
  for (std::uint8_t byte : cell.Attributes().attributes) EXPECT_EQ(byte, 0);
}

TEST(ExcelCell, SetTextKeepsItsOwnCopyOfTheLatestText) {
  char source[] = "first";
  excelCell cell;
  cell.SetText(source);
  source[0] = 'X';
  EXPECT_EQ(cell.Type(), excelCellType::kText);
  EXPECT_STREQ(cell.Text(), "first");

  cell.SetText("second");
  EXPECT_STREQ(cell.Text(), "second");
  // The cell's own text as the new text: copied before the old one is released.
  cell.SetText(cell.Text() + 3);
  EXPECT_STREQ(cell.Text(), "ond");
  cell.SetText(nullptr);
  EXPECT_STREQ(cell.Text(), "");
  cell.SetText("");
  EXPECT_STREQ(cell.Text(), "");
}

TEST(ExcelCell, SetNumberReleasesTheText) {
  excelCell cell;
  cell.SetText("gone");
  cell.SetNumber(-2.5);
  EXPECT_EQ(cell.Type(), excelCellType::kNumber);
  EXPECT_EQ(cell.Text(), nullptr);
  EXPECT_EQ(cell.Value(), -2.5);
  cell.SetText("back");
  EXPECT_EQ(cell.Type(), excelCellType::kText);
  EXPECT_STREQ(cell.Text(), "back");
}

// Each cell must free only its own text: the sanitizer build turns a shared text into a
// double free or a use after free here.
TEST(ExcelCell, CopiesAndAssignmentsKeepTextsIndependent) {
  excelCell original;
  original.SetText("alpha");
  original.Attributes().row = 7;

  excelCell copy(original);
  ASSERT_NE(copy.Text(), original.Text());
  EXPECT_STREQ(copy.Text(), "alpha");
  EXPECT_EQ(copy.Attributes().row, 7);
  original.SetText("beta");
  EXPECT_STREQ(copy.Text(), "alpha");

  excelCell target;
  target.SetText("old text of the target");
  target = original;  // text over text
  EXPECT_NE(target.Text(), original.Text());
  EXPECT_STREQ(target.Text(), "beta");

  excelCell number;
  number.SetNumber(4.0);
  target = number;  // empty of text over text
  EXPECT_EQ(target.Type(), excelCellType::kNumber);
  EXPECT_EQ(target.Text(), nullptr);
  EXPECT_EQ(target.Value(), 4.0);
  number = original;  // text over no text
  EXPECT_STREQ(number.Text(), "beta");

  const excelCell& same = original;
  original = same;
  EXPECT_STREQ(original.Text(), "beta");
  excelCell empty;
  original = empty;
  EXPECT_EQ(original.Type(), excelCellType::kEmpty);
  EXPECT_EQ(original.Text(), nullptr);
  EXPECT_STREQ(number.Text(), "beta");
  EXPECT_STREQ(copy.Text(), "alpha");
}

TEST(ExcelCell, MovesHandTheTextOver) {
  excelCell source;
  source.SetText("moved");
  const char* text = source.Text();

  excelCell moved(std::move(source));
  EXPECT_EQ(moved.Text(), text);
  EXPECT_EQ(source.Text(), nullptr);  // NOLINT(bugprone-use-after-move): the state is defined
  EXPECT_EQ(source.Type(), excelCellType::kEmpty);

  excelCell target;
  target.SetText("replaced");
  target = std::move(moved);
  EXPECT_EQ(target.Text(), text);
  EXPECT_STREQ(target.Text(), "moved");
  excelCell& alias = target;
  target = std::move(alias);
  EXPECT_STREQ(target.Text(), "moved");
}

}  // namespace
}  // namespace miniexcel
