// Where a worksheet value sits and how it is formatted: the part shared by the cells of the grid
// and by the value records written to a file (NUMBER, LABEL).
#pragma once

#include <cstdint>

namespace miniexcel {

struct excelValueAttributes {
  // Zero-based; a file stores only the low 16 bits of each.
  std::int32_t row = 0;
  std::int32_t column = 0;
  // Cell attribute bytes as the file stores them; all zero means the default formatting.
  std::uint8_t attributes[3] = {0, 0, 0};
};

}  // namespace miniexcel
