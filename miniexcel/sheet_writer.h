// Streams one worksheet into a file record by record, without holding a grid: BOF when it
// starts (then the text's code page and the default cell format when asked for), then NUMBER and LABEL records in the order
// asked for, EOF when finished. The conversion driver writes each CSV field through it as it
// reads; excelWorksheet::Save writes its grid through it too, so the two produce the same records
// for the same cells.
//
// Readers expect every NUMBER record before the first LABEL; keeping that order is the caller's
// part. Rows and columns keep only their low 16 bits; limiting them is also the caller's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "miniexcel/biff_records.h"
#include "miniexcel/biff_stream.h"
#include "miniexcel/value_attributes.h"

namespace miniexcel {

// What comes between BOF and the cells.
enum class excelFormatRecords {
  kNone,     // nothing: cells use their attribute bytes alone
  kDefault,  // the default FONT and XF records (EncodeDefaultFormat): some readers show no cell
             // whose format they cannot find
};

class excelSheetWriter {
 public:
  // Takes the stream, opened for binary writing, and owns it from here on: Finish closes it,
  // and so does the destructor when Finish was never called (a writer given up while an
  // exception unwinds); records not yet handed to the stream are then dropped, as the file is
  // incomplete anyway.
  // A null stream makes a writer that has failed with EINVAL. Throws std::bad_alloc, after
  // closing the stream, when its buffer cannot be had. With a code page, a CODEPAGE record
  // follows BOF, before the cell format: the texts' bytes are in that Windows code page.
  explicit excelSheetWriter(std::FILE* stream,
                            excelFormatRecords formats = excelFormatRecords::kNone,
                            std::optional<std::uint16_t> code_page = std::nullopt);
  ~excelSheetWriter();
  excelSheetWriter(const excelSheetWriter&) = delete;
  excelSheetWriter& operator=(const excelSheetWriter&) = delete;

  // True when the record was taken and nothing has failed so far. After a failure, or after
  // Finish, nothing more is written and the answer is false.
  bool WriteNumber(std::size_t row, std::size_t column, double value);
  bool WriteNumber(const excelValueAttributes& where, double value);
  // The text is bytes[0, size) cut at its first zero byte and at 255 bytes, copied unconverted.
  bool WriteLabel(std::size_t row, std::size_t column, const char* bytes, std::size_t size);
  bool WriteLabel(const excelValueAttributes& where, const char* bytes, std::size_t size);
  // The same for a zero-terminated text (null is the empty text).
  bool WriteLabel(const excelValueAttributes& where, const char* text);
  // LABELs whose texts are put in place, without a copy of their own, one after another by the
  // caller and without a call for each: a run gives where the next record starts; its text goes
  // kLABELHeadSize bytes in, with kLabelTextRoom bytes of room, of which it takes the first n,
  // at most kMaxLabelBytes and none of them zero (the caller's part); its head is then put by
  // EncodeLABELHead and next moved past the record. A record may start where next is not past
  // limit. next is null once nothing more is written (after a failure, or Finish). EndLabelRun
  // takes the records put up to next (the caller's last next) and writes the buffer when it is
  // full: false after a failure. Only these may be called between the two. The room runs sixteen
  // bytes past the longest text, so that the text may be put a word or two at a time.
  static constexpr std::size_t kLabelTextRoom = kMaxLabelBytes + 16;
  struct LabelRun {
    unsigned char* next;
    unsigned char* limit;
  };
  LabelRun BeginLabelRun();
  bool EndLabelRun(unsigned char* next);
  // One LABEL per text of texts, in columns 0, 1, ... of row: the same records as WriteLabel
  // for each, in one call per row. A text is anything with data() and length() (bytes as
  // above). A converted CSV file holds one record per field, so this is the writer's hot path.
  template <typename Texts>
  bool WriteLabelRow(std::size_t row, const Texts& texts);

  // Writes EOF, flushes and closes the stream. True only when every write and the close
  // succeeded, i.e. the file is complete. Calling it again returns the same answer.
  bool Finish();

  // No failure so far.
  bool Good() const { return error_number_ == 0; }
  // 0, or the C library's error number of the first failed write or close (EIO when the C
  // library gave none).
  int ErrorNumber() const { return error_number_; }

 private:
  template <typename Record>
  bool Add(const Record& record);
  // Makes room for one more record of the largest size, flushing when needed.
  bool Reserve();
  bool Flush();
  void Fail(int error_number);

  // Records are a few dozen bytes each; batching them keeps a sheet of a hundred megabytes to a
  // few hundred stream writes, each of which costs the system the same work besides its bytes.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Room kept after the records: one more of the largest, with the slack of a text put in
  // place, and EOF.
  static constexpr std::size_t kRoom = kLABELHeadSize + kLabelTextRoom + kEOFSize;
  static_assert(kBufferSize >= excelBOF::kSize + kCodePageSize + kDefaultFormatSize + kRoom);

  BIFFStream stream_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t used_ = 0;
  int error_number_ = 0;
};

// Inline: a converted CSV file holds one LABEL per field.
inline bool excelSheetWriter::Reserve() {
  if (!Good() || stream_.Stream() == nullptr) return false;
  return kBufferSize - used_ >= kRoom || Flush();
}

inline excelSheetWriter::LabelRun excelSheetWriter::BeginLabelRun() {
  if (!Reserve()) return {nullptr, nullptr};
  return {buffer_.get() + used_, buffer_.get() + (kBufferSize - kRoom)};
}

inline bool excelSheetWriter::EndLabelRun(unsigned char* next) {
  used_ = static_cast<std::size_t>(next - buffer_.get());
  return Reserve();
}

inline bool excelSheetWriter::WriteLabel(const excelValueAttributes& where, const char* bytes,
                                         std::size_t size) {
  if (!Reserve()) return false;
  used_ += EncodeLABEL(buffer_.get() + used_, where, bytes, size);
  return true;
}

template <typename Texts>
bool excelSheetWriter::WriteLabelRow(std::size_t row, const Texts& texts) {
  excelValueAttributes where;
  where.row = static_cast<std::int32_t>(row);
  for (const auto& text : texts) {
    if (!WriteLabel(where, text.data(), text.length())) return false;
    ++where.column;
  }
  return Good();
}

}  // namespace miniexcel
