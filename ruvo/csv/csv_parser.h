// `CCsvParser`: reads comma-separated data row by row and hands each row over as a list of raw
// byte strings, one per field. The conversion driver reads every dropped file with it.
//
// The parser works on bytes and never decodes text. A field keeps its bytes exactly as written
// between the separators (blanks included); the only rules are these: a field that starts with
// the quote character runs to a quote that is not doubled, and inside it a doubled quote stands
// for one quote while delimiters and line ends are content; a quote inside an unquoted field is
// content. A row ends at the first byte of the line-end mark; the remaining bytes of the mark are
// skipped without being compared, so with "\r\n" a lone CR ends a row and swallows the byte after
// it, and a lone LF is content. Every byte value, 0 included, is ordinary field content.
//
// A row may take at most 65536 counted bytes (field bytes, quotes, delimiters and the first byte
// of the mark); taking one more throws csvExp code 5. Malformed quoting throws csvExp code 1.
// Errors of the source (sysfileExp for files) pass through unchanged.
//
// Input is read in blocks of a fixed size into one reused buffer. One parser is used by one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/io/data_object.h"

namespace Ruvo {

class CCsvParser {
 public:
  // Opens the file at path for reading, sharing it with readers only, and parses it. An empty
  // line_end means the mark is chosen from the first block of the file (DetectLineEnd).
  // block_size is the number of bytes asked of the file per read. Open failures throw sysfileExp.
  CCsvParser(const wbuffer& path, char delimiter, char quote, const buffer& line_end,
             uint32_t block_size);
  // Parses source from its current position. The parser holds a reference to it for its
  // lifetime and uses only IsEOF and Read. An empty line_end as above.
  CCsvParser(std::shared_ptr<TDataSource> source, char delimiter, char quote,
             const buffer& line_end, uint32_t block_size);
  CCsvParser(const CCsvParser&) = delete;
  CCsvParser& operator=(const CCsvParser&) = delete;

  // Replaces row with the next row's fields (at least one) and returns true; returns false with
  // an empty row once the data is exhausted. The elements of row are reused for the new fields
  // (a field the caller still shares is not touched: the parser then takes fresh storage).
  // After a failure row holds the fields completed before it and the data is left just after the
  // offending byte (a byte refused by the row quota has not been taken and comes next).
  bool GetNextRow(std::vector<buffer>& row);

  // Rows returned so far.
  uint32_t GetRowsDelivered() const noexcept { return rows_delivered_; }
  // The line-end mark in use (the chosen one when it was detected).
  const buffer& GetLineEnd() const noexcept { return line_end_; }

  // Chooses a line-end mark from the first sample_size bytes of source (0 means 8192), then sets
  // the source back to position 0. "\r\n" when every CR and LF of the sample stand in pairs, when
  // there are none, or when the sample cannot be read; "\r" when there are more CRs than LFs;
  // "\n" otherwise. Never throws.
  static buffer DetectLineEnd(TSeekableSource& source, uint32_t sample_size);

  // The row quota: a row may take this many counted bytes and one more; the next is refused.
  static constexpr uint32_t kRowLengthLimit = 65535;

 private:
  void __Configure(char delimiter, char quote, const buffer& line_end, uint32_t block_size);
  // Reads the next block; false when the source delivered nothing.
  bool __Refill();
  // Consumes the bytes of the mark after its first, refilling as needed.
  void __SkipLineEndRest();
  bool __ParseRow(std::vector<buffer>& row, size_t& fields);

  char quote_ = '"';
  char delimiter_ = ',';
  buffer line_end_;
  std::shared_ptr<TDataSource> source_;
  uint32_t row_length_limit_ = kRowLengthLimit;
  uint32_t rows_delivered_ = 0;
  uint32_t block_size_ = 0;
  buffer read_buffer_;
  uint32_t read_position_ = 0;
};

}  // namespace Ruvo
