// `CCsvRows`: many CSV rows in one place, for readers that take rows by the thousand (the
// converter hands them to its writing thread in batches). The fields' bytes lie one after another
// in one block and each field is a view into it, so a row costs no storage of its own and a batch
// is handed over, and emptied for the next, without touching its fields one by one.
//
// CCsvParser::GetNextRow(CCsvRows&) appends rows to it. One thread uses it at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Ruvo {

class CCsvRows {
 public:
  CCsvRows() = default;

  CCsvRows(const CCsvRows&) = delete;
  CCsvRows& operator=(const CCsvRows&) = delete;

  // Empties it; the storage stays for the next rows.
  void Clear() noexcept {
    size_ = 0;
    field_ends_.resize(1);
    row_ends_.resize(1);
  }

  size_t RowCount() const noexcept { return row_ends_.size() - 1; }
  // The fields of row r are the fields numbered [RowBegin(r), RowEnd(r)); a row has at least one.
  size_t RowBegin(size_t r) const noexcept { return row_ends_[r]; }
  size_t RowEnd(size_t r) const noexcept { return row_ends_[r + 1]; }
  size_t FieldCount() const noexcept { return field_ends_.size() - 1; }
  // Bytes after every field's that may be read, though they are no field's (their values are
  // unspecified): a reader of short fields may then take them a word or two at a time without
  // minding where each one ends.
  static constexpr size_t kReadableAfter = 32;
  // Field f's bytes, valid until the rows are changed; kReadableAfter bytes more may be read.
  std::string_view Field(size_t f) const noexcept {
    return std::string_view(base_ + field_ends_[f], field_ends_[f + 1] - field_ends_[f]);
  }
  // The bytes of all fields together: how much a batch holds. At most 4 GiB.
  size_t ByteCount() const noexcept { return size_; }
  // Makes room for bytes of fields in all, and for fields fields, so that filling a batch up to
  // those sizes never moves it.
  void Reserve(size_t bytes, size_t fields) {
    if (bytes > capacity_) Grow(bytes - size_);
    field_ends_.reserve(fields + 1);
    row_ends_.reserve(fields + 1);  // a row has at least one field
  }

  // Drops the last row (there must be one).
  void RemoveLastRow() noexcept {
    row_ends_.pop_back();
    field_ends_.resize(row_ends_.back() + 1);
    size_ = field_ends_.back();
  }

 private:
  friend class CCsvParser;
  friend class AppendedRowSink;

  // Appends n bytes. Fields are mostly short: they are copied without a call where they can be,
  // and when kReadableAfter bytes past p may be read (readable), as one copy of that many
  // whatever their number, into the room that follows the fields.
  void Append(const char* p, size_t n, bool readable = false) {
    // An empty field has room to be copied into too.
    if (capacity_ - size_ < n || capacity_ == 0) Grow(n);
    char* const to = bytes_.get() + size_;
    if (readable && n <= kReadableAfter) {
      std::memcpy(to, p, kReadableAfter);
    } else if (n >= 16) {
      std::memcpy(to, p, n);
    } else if (n >= 8) {  // two words that may overlap
      std::memcpy(to, p, 8);
      std::memcpy(to + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, p, 4);
      std::memcpy(to + n - 4, p + n - 4, 4);
    } else if (n != 0) {
      to[0] = p[0];
      to[n / 2] = p[n / 2];
      to[n - 1] = p[n - 1];
    }
    size_ += n;
  }
  // Drops the bytes from size on.
  void Truncate(size_t size) noexcept { size_ = size; }
  void Grow(size_t n) {
    if (n > UINT32_MAX - size_) throw std::length_error("CCsvRows: more than 4 GiB of fields");
    const size_t capacity = std::max({capacity_ + capacity_ / 2, size_ + n, size_t{4096}});
    // Zero bytes from the system, so that what is read past the last field is never
    // uninitialised memory; a large block's pages are then taken only as fields fill them.
    Bytes bytes(static_cast<char*>(std::calloc(capacity + kReadableAfter, 1)));
    if (!bytes) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    base_ = bytes_.get();
    capacity_ = capacity;
  }

  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  using Bytes = std::unique_ptr<char[], Free>;
  Bytes bytes_;  // the fields' bytes, size_ of capacity_ in use
  // bytes_, or before it has any, bytes that empty fields may be read past.
  static constexpr char kNoBytes[kReadableAfter] = {};
  const char* base_ = kNoBytes;
  size_t size_ = 0;
  size_t capacity_ = 0;
  // Where each field ends in bytes_, and each row in field_ends_, after a leading 0. Rows are
  // meant to be handed over by the thousand, not piled up by the million: 32 bits hold them.
  std::vector<uint32_t> field_ends_{0};
  std::vector<uint32_t> row_ends_{0};
};

}  // namespace Ruvo
