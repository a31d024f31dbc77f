/*
 * Manages the malloc'd text that a cell owns while it is set, copied, moved and destroyed. Setting
 * or copying a text duplicates it before the old one is freed, so a bad_alloc leaves the cell as
 * it was. Type and text change together: the text is non-null exactly when the type is kText.
 */
#include "miniexcel/cell.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace miniexcel {
namespace {

char* Duplicate(const char* text) {
  if (text == nullptr) text = "";
  // The terminator is counted, so an empty text still gets one byte and differs from null.
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

excelCell::excelCell(const excelCell& other)
    : attributes_(other.attributes_),
      text_(other.text_ != nullptr ? Duplicate(other.text_) : nullptr),
      value_(other.value_),
      type_(other.type_) {}

excelCell& excelCell::operator=(const excelCell& other) {
  // The copy is made before the old text goes, so a failed copy leaves this cell untouched and
  // assigning a cell to itself keeps its text.
  char* text = other.text_ != nullptr ? Duplicate(other.text_) : nullptr;
  std::free(text_);
  attributes_ = other.attributes_;
  text_ = text;
  value_ = other.value_;
  type_ = other.type_;
  return *this;
}

// The source becomes empty but keeps its attributes and value.
excelCell::excelCell(excelCell&& other) noexcept
    : attributes_(other.attributes_),
      text_(std::exchange(other.text_, nullptr)),
      value_(other.value_),
      type_(std::exchange(other.type_, excelCellType::kEmpty)) {}

excelCell& excelCell::operator=(excelCell&& other) noexcept {
  // Without this test a self-move would free the text and then keep the dangling pointer.
  if (this != &other) {
    std::free(text_);
    attributes_ = other.attributes_;
    text_ = std::exchange(other.text_, nullptr);
    value_ = other.value_;
    type_ = std::exchange(other.type_, excelCellType::kEmpty);
  }
  return *this;
}

excelCell::~excelCell() { std::free(text_); }

void excelCell::SetText(const char* text) {
  char* copy = Duplicate(text);
  std::free(text_);
  text_ = copy;
  type_ = excelCellType::kText;
}

void excelCell::SetNumber(double value) {
  Release();
  value_ = value;
  type_ = excelCellType::kNumber;
}

// Leaves type_ alone, so the caller must set it next.
void excelCell::Release() {
  std::free(text_);
  text_ = nullptr;
}

}  // namespace miniexcel
