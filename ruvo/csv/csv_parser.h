// `CCsvParser`: reads comma-separated data row by row and hands each row over as a list of raw
// byte strings, one per field. The conversion driver reads every dropped file with it.
//
// The parser works on bytes and never decodes text. A field keeps its bytes exactly as written
// between the separators (blanks included); the only rules are these: a field that starts with
// the quote character runs to a quote that is not doubled, and inside it a doubled quote stands
// for one quote while delimiters and line ends are content; a quote inside an unquoted field is
// content. Every byte value, 0 included, is ordinary field content.
//
// Rows end in one of two ways, chosen at construction:
// - A fixed mark: a row ends at the mark's first byte, and the remaining bytes of the mark are
//   skipped without being compared, so with "\r\n" a lone CR ends a row and swallows the byte
//   after it, and a lone LF is content. An empty mark is chosen from the first block
//   (DetectLineEnd).
// - Every line end (kUniversalLineEnd): outside quotes a CR LF pair, a lone LF and a lone CR each
//   end a row; a pair is one end, also when a read splits it. Files that mix line ends, or whose
//   first block says nothing about the rest, read as they look. Otherwise the same as "\r\n".
//
// A row may take at most 65536 counted bytes (field bytes, quotes, delimiters and the first byte
// of the line end; the LF of a CR LF pair is not counted); taking one more throws csvExp code 5.
// Malformed quoting throws csvExp code 1, whose text shows the offending character and the
// field's content as the data's own text (SetTextCodePage). Errors of the source (sysfileExp for
// files) pass through unchanged.
//
// Input is read in blocks of a fixed size into one reused buffer. One parser is used by one
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvo/core/buffer.h"
#include "ruvo/csv/csv_rows.h"
#include "ruvo/io/data_object.h"

namespace Ruvo {

class CCsvParser {
 public:
  // Passed in place of a mark: every line end ends a row.
  struct UniversalLineEnd {};
  static constexpr UniversalLineEnd kUniversalLineEnd{};

  // Opens the file at path for reading, sharing it with readers only, and parses it. An empty
  // line_end means the mark is chosen from the first block of the file (DetectLineEnd).
  // block_size is the number of bytes asked of the file per read (0 means kDefaultBlockSize).
  // Open failures throw sysfileExp.
  CCsvParser(const wbuffer& path, char delimiter, char quote, const buffer& line_end,
             uint32_t block_size);
  CCsvParser(const wbuffer& path, char delimiter, char quote, UniversalLineEnd,
             uint32_t block_size);
  // Parses source from its current position. The parser holds a reference to it for its
  // lifetime and uses only IsEOF and Read. line_end and block_size as above.
  CCsvParser(std::shared_ptr<TDataSource> source, char delimiter, char quote,
             const buffer& line_end, uint32_t block_size);
  CCsvParser(std::shared_ptr<TDataSource> source, char delimiter, char quote, UniversalLineEnd,
             uint32_t block_size);
  CCsvParser(const CCsvParser&) = delete;
  CCsvParser& operator=(const CCsvParser&) = delete;

  // Replaces row with the next row's fields (at least one) and returns true; returns false with
  // an empty row once the data is exhausted. The elements of row are reused for the new fields
  // (a field the caller still shares is not touched: the parser then takes fresh storage).
  // After a failure row holds the fields completed before it and the data is left just after the
  // offending byte (a byte refused by the row quota has not been taken and comes next).
  bool GetNextRow(std::vector<buffer>& row);
  // The same rows, appended to rows instead: true when a row was appended. A failure appends
  // nothing (the rows before it stay) and leaves the data as above.
  bool GetNextRow(CCsvRows& rows);

  // The code page in which the texts of malformed quoting decode the data's bytes: the offending
  // character (all the bytes of the character that starts at the offending byte) and the field's
  // content, each undecodable sequence shown as U+FFFD. code_page is asked when a text is made,
  // so that a reader that learns the data's encoding as it reads answers for the bytes read so
  // far. Without it, the bytes shown are taken as UTF-8 where they are valid UTF-8, and in the
  // system's code page (port::GetACP) otherwise. Bytes that are all below 0x80 show one character
  // each whatever the code page (and code_page is not asked). The offending byte's value follows
  // its character: "量 (0xe9)".
  void SetTextCodePage(std::function<uint32_t()> code_page) {
    text_code_page_ = std::move(code_page);
  }

  // Rows returned so far.
  uint32_t GetRowsDelivered() const noexcept { return rows_delivered_; }
  // The 1-based line of the data on which the row of the last call starts (the row returned, or
  // the row being read when the call failed; once the data is exhausted, its end): 1 + the line
  // ends before it, where a CR LF pair, a lone LF and a lone CR each end a line wherever they
  // stand, inside quotes too. With every line end, each row end is such a line end.
  uint64_t GetRowLine() const noexcept;
  // The line-end mark in use (the chosen one when it was detected); empty with every line end.
  const buffer& GetLineEnd() const noexcept { return line_end_; }
  bool IsUniversalLineEnd() const noexcept { return universal_; }

  // Chooses a line-end mark from the first sample_size bytes of source (0 means 8192), then sets
  // the source back to position 0. "\r\n" when every CR and LF of the sample stand in pairs, when
  // there are none, or when the sample cannot be read; "\r" when there are more CRs than LFs;
  // "\n" otherwise. Never throws.
  static buffer DetectLineEnd(TSeekableSource& source, uint32_t sample_size);

  // The row quota: a row may take this many counted bytes and one more; the next is refused.
  static constexpr uint32_t kRowLengthLimit = 65535;
  // The block size taken for 0.
  static constexpr uint32_t kDefaultBlockSize = 8192;

 private:
  void __Configure(char delimiter, char quote, const buffer* line_end, uint32_t block_size);
  // Reads the next block; false when the source delivered nothing.
  bool __Refill();
  // Consumes the bytes of the mark after its first, refilling as needed.
  void __SkipLineEndRest();
  // After the row end at read_position_ - 1 (the line-end byte b): skips what belongs to it.
  void __EndRow(char b);
  // Zeroes the room past the block, so that copies of fields that read on past their end copy no
  // uninitialised memory.
  void __ClearPadding();
  // Skips the LF of a CR LF pair that the last row's CR ended a block before, and notes where
  // the row starts.
  void __StartRow();
  // The bytes from the block's byte at on, up to count of them: those of the block, and where it
  // ends sooner, those the source delivers next, which are added to the block.
  std::string_view __BytesFrom(uint32_t at, uint32_t count);
  // Throws csvExp code 1 for the byte at in the block, which follows the closing quote of the
  // field content.
  [[noreturn]] void __ThrowNotDelimited(uint32_t at, std::string_view content);
  [[noreturn]] void __ThrowUnclosed(std::string_view content);
  // Reads one row into sink, which keeps the fields (see the .cc file).
  template <bool kUniversal, class Sink>
  bool __ParseRow(Sink& sink);

  char quote_ = '"';
  char delimiter_ = ',';
  buffer line_end_;
  std::shared_ptr<TDataSource> source_;
  uint32_t row_length_limit_ = kRowLengthLimit;
  uint32_t rows_delivered_ = 0;
  uint32_t block_size_ = 0;
  buffer read_buffer_;
  // The read buffer has room for CCsvRows::kReadableAfter bytes past its block, so that a field
  // in it may be copied with the bytes that follow it (not so for a block too large for that).
  bool read_buffer_padded_ = false;
  uint32_t read_position_ = 0;
  bool universal_ = false;
  // A CR ended the last row at the end of its block: an LF that comes next belongs to it.
  bool skip_lf_ = false;
  // Lines are counted a block at a time as blocks are done with, not byte by byte while parsing.
  uint64_t line_ends_before_block_ = 0;  // in the data before the read buffer's block
  bool block_after_cr_ = false;          // the byte before that block is a CR
  // Where the row of the last call starts in the block, or kRowStartSettled once that block is
  // gone and row_line_ holds the row's line.
  static constexpr uint32_t kRowStartSettled = 0xFFFFFFFFu;
  uint32_t row_start_ = 0;
  uint64_t row_line_ = 1;
  std::function<uint32_t()> text_code_page_;
};

}  // namespace Ruvo
