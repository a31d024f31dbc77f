// One cell of the in-memory worksheet grid: empty, a number or a text. Used by excelWorksheet,
// which hands out references to its cells for filling.
#pragma once

#include <cstdint>

#include "miniexcel/value_attributes.h"

namespace miniexcel {

enum class excelCellType : std::int32_t { kEmpty = 0, kNumber = 1, kText = 2 };

class excelCell {
 public:
  excelCell() = default;
  // Copies own their text: the copy duplicates it, so either cell may change or die alone.
  excelCell(const excelCell& other);
  excelCell& operator=(const excelCell& other);
  // Moves hand the text over, so a growing row never duplicates its texts.
  excelCell(excelCell&& other) noexcept;
  excelCell& operator=(excelCell&& other) noexcept;
  ~excelCell();

  // Makes this a text cell holding its own copy of the zero-terminated text (a null pointer is
  // taken as the empty text). Throws std::bad_alloc when the copy cannot be made.
  void SetText(const char* text);
  // Makes this a number cell; a text it held is released.
  void SetNumber(double value);

  excelCellType Type() const { return type_; }
  // The cell's text, or null when it is not a text cell.
  const char* Text() const { return text_; }
  double Value() const { return value_; }
  excelValueAttributes& Attributes() { return attributes_; }
  const excelValueAttributes& Attributes() const { return attributes_; }

 private:
  void Release();

  excelValueAttributes attributes_;
  char* text_ = nullptr;  // from malloc, owned
  double value_ = 0.0;
  excelCellType type_ = excelCellType::kEmpty;
};

}  // namespace miniexcel
