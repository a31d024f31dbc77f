/*
 * Grows a grid of cells on demand and writes it out through a sheet writer that lives for one Save
 * call. Cell is the only method here that adds rows or cells; Save changes nothing in the grid but
 * the positions stored in the cells. The writer owns the stream from the start of Save, so the
 * caller must not use or close it afterwards.
 */
#include "miniexcel/worksheet.h"

#include <cerrno>
#include <stdexcept>

#include "miniexcel/sheet_writer.h"

namespace miniexcel {

excelCell& excelWorksheet::Cell(std::size_t row, std::size_t column) {
  // row + 1 and column + 1 must not wrap to a smaller size.
  if (row >= rows_.max_size() || column >= std::vector<excelCell>().max_size()) {
    throw std::length_error("vector<T> too long");
  }
  // Only the addressed row gets cells: Cell(3, 5) on an empty sheet makes four rows, of which the
  // last has six cells and the others none.
  if (rows_.size() <= row) rows_.resize(row + 1);
  std::vector<excelCell>& cells = rows_[row];
  if (cells.size() <= column) cells.resize(column + 1);
  return cells[column];
}

std::size_t excelWorksheet::CellCount(std::size_t row) const {
  return row < rows_.size() ? rows_[row].size() : 0;
}

bool excelWorksheet::Save(std::FILE* stream, int* error_number) {
  excelSheetWriter writer(stream);
  // Readers want the numbers first, so the grid is walked twice.
  for (excelCellType pass : {excelCellType::kNumber, excelCellType::kText}) {
    for (std::size_t r = 0; r < rows_.size() && writer.Good(); ++r) {
      std::vector<excelCell>& cells = rows_[r];
      for (std::size_t c = 0; c < cells.size(); ++c) {
        excelCell& cell = cells[c];
        // An empty cell matches neither pass, so it leaves no record.
        if (cell.Type() != pass) continue;
        excelValueAttributes& where = cell.Attributes();
        where.row = static_cast<std::int32_t>(r);
        where.column = static_cast<std::int32_t>(c);
        const bool taken = pass == excelCellType::kNumber ? writer.WriteNumber(where, cell.Value())
                                                          : writer.WriteLabel(where, cell.Text());
        // This leaves only the current row; the Good() test in the row loop then ends the walk.
        if (!taken) break;
      }
    }
  }
  // Needed after a failed write too, since it closes the stream; the first error number is kept.
  const bool complete = writer.Finish();
  if (error_number != nullptr) *error_number = writer.ErrorNumber();
  if (!complete) errno = writer.ErrorNumber();
  return complete;
}

}  // namespace miniexcel
