// Helpers shared by the module's tests: reference files, scratch folders, and a small reader
// that takes a written worksheet file apart again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ruvo/port/testing/descriptor.h"
#include "ruvo/port/testing/temp_dir.h"

namespace miniexcel::testing {

using Ruvo::port::testing::IsOpenDescriptor;

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The bytes of a reference file kept in the tests' data folder.
std::string Reference(const std::string& name);

// 'A'..'Z' repeated, size bytes.
std::string Letters(std::size_t size);

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  Ruvo::port::testing::TempDir dir_{"miniexcel-"};
};

struct Record {
  std::uint16_t type = 0;
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  double value = 0;  // NUMBER
  std::string text;  // LABEL
};

// Splits a file into records, checking that every record's length matches its kind and that
// nothing is left over; an empty vector when the bytes are not a sequence of whole records.
std::vector<Record> ParseRecords(const std::string& bytes);

}  // namespace miniexcel::testing
