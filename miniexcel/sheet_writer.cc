#include "miniexcel/sheet_writer.h"

#include <cerrno>

#include "miniexcel/biff_records.h"

namespace miniexcel {
namespace {

excelValueAttributes Position(std::size_t row, std::size_t column) {
  excelValueAttributes where;
  where.row = static_cast<std::int32_t>(row);
  where.column = static_cast<std::int32_t>(column);
  return where;
}

}  // namespace

excelSheetWriter::excelSheetWriter(std::FILE* stream, excelFormatRecords formats,
                                   std::optional<std::uint16_t> code_page)
    : stream_(stream) {
  if (stream == nullptr) {
    error_number_ = EINVAL;
    return;
  }
  try {
    buffer_.reset(new unsigned char[kBufferSize]);
  } catch (...) {
    stream_.Close();
    throw;
  }
  // Records reach the stream in whole batches already, so the stream's own buffer would only
  // split each batch into two system writes.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  used_ = excelBOF().Encode(buffer_.get());
  // Readers take the code page into account only for records that come after it.
  if (code_page) used_ += EncodeCODEPAGE(buffer_.get() + used_, *code_page);
  if (formats == excelFormatRecords::kDefault) used_ += EncodeDefaultFormat(buffer_.get() + used_);
}

excelSheetWriter::~excelSheetWriter() { stream_.Close(); }

template <typename Record>
bool excelSheetWriter::Add(const Record& record) {
  if (!Reserve()) return false;
  used_ += record.Encode(buffer_.get() + used_);
  return true;
}

bool excelSheetWriter::WriteNumber(std::size_t row, std::size_t column, double value) {
  return Add(excelNUMBER(Position(row, column), value));
}

bool excelSheetWriter::WriteNumber(const excelValueAttributes& where, double value) {
  return Add(excelNUMBER(where, value));
}

bool excelSheetWriter::WriteLabel(std::size_t row, std::size_t column, const char* bytes,
                                  std::size_t size) {
  return WriteLabel(Position(row, column), bytes, size);
}

bool excelSheetWriter::WriteLabel(const excelValueAttributes& where, const char* text) {
  return Add(excelLABEL(where, text));
}

bool excelSheetWriter::Finish() {
  if (stream_.Stream() == nullptr) return Good();
  if (Good()) {
    // Reserve always leaves room for the EOF header after the last record.
    used_ += EncodeEOF(buffer_.get() + used_);
    Flush();
  }
  if (!stream_.Close()) Fail(errno);
  buffer_.reset();
  return Good();
}

bool excelSheetWriter::Flush() {
  const bool written = stream_.Write(buffer_.get(), used_);
  used_ = 0;
  if (!written) Fail(errno);
  return written;
}

void excelSheetWriter::Fail(int error_number) {
  if (Good()) error_number_ = error_number != 0 ? error_number : EIO;
}

}  // namespace miniexcel
