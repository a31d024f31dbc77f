// One worksheet held in memory as a grid of cells, saved as an Excel 2.1 (BIFF2) file. For
// callers that fill cells in any order or mix numbers and texts; a caller that produces its
// cells row by row can write them directly with excelSheetWriter instead.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "miniexcel/cell.h"

namespace miniexcel {

class excelWorksheet {
 public:
  // The cell at that position, created (with any missing rows and cells before it) when it does
  // not exist yet. Cells never move between positions; the reference stays valid until the next
  // call that creates cells. Throws std::bad_alloc, or std::length_error past what a grid can
  // index.
  excelCell& Cell(std::size_t row, std::size_t column);

  std::size_t RowCount() const { return rows_.size(); }
  // Cells that exist in the row (rows may differ in length); 0 for a row past the end.
  std::size_t CellCount(std::size_t row) const;

  // Writes BOF, every number cell as a NUMBER record, every text cell as a LABEL record (each
  // pass in row, then column order) and EOF, and closes the stream, on every path. Empty cells
  // are written nowhere. Each saved cell's row and column fields are set to its position.
  // True only when the whole file was written and closed; otherwise, when error_number is given,
  // it receives the C library's error number of the first failure (0 on success), and errno is
  // left at that number too.
  bool Save(std::FILE* stream, int* error_number = nullptr);

 private:
  std::vector<std::vector<excelCell>> rows_;
};

}  // namespace miniexcel
