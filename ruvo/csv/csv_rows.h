// `CCsvRows`: many CSV rows in one place, for readers that take rows by the thousand (the
// converter hands them to its writing thread in batches). The fields' bytes lie one after another
// in one block and each field is a view into it, so a row costs no storage of its own and a batch
// is handed over, and emptied for the next, without touching its fields one by one.
//
// CCsvParser::GetNextRow(CCsvRows&) appends rows to it. One thread uses it at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ruvo {

class CCsvRows {
 public:
  CCsvRows() = default;

  // Empties it; the storage stays for the next rows.
  void Clear() noexcept {
    bytes_.clear();
    field_ends_.resize(1);
    row_ends_.resize(1);
  }

  size_t RowCount() const noexcept { return row_ends_.size() - 1; }
  // The fields of row r are the fields numbered [RowBegin(r), RowEnd(r)); a row has at least one.
  size_t RowBegin(size_t r) const noexcept { return row_ends_[r]; }
  size_t RowEnd(size_t r) const noexcept { return row_ends_[r + 1]; }
  size_t FieldCount() const noexcept { return field_ends_.size() - 1; }
  // Field f's bytes, valid until the rows are changed.
  std::string_view Field(size_t f) const noexcept {
    return std::string_view(bytes_.data() + field_ends_[f], field_ends_[f + 1] - field_ends_[f]);
  }
  // The bytes of all fields together: how much a batch holds.
  size_t ByteCount() const noexcept { return bytes_.size(); }

  // Drops the last row (there must be one).
  void RemoveLastRow() noexcept {
    row_ends_.pop_back();
    field_ends_.resize(row_ends_.back() + 1);
    bytes_.resize(field_ends_.back());
  }

 private:
  friend class CCsvParser;

  std::string bytes_;
  std::vector<size_t> field_ends_{0};  // where each field ends in bytes_, after a leading 0
  std::vector<size_t> row_ends_{0};    // where each row ends in field_ends_, after a leading 0
};

}  // namespace Ruvo
