// How the fields of one CSV file become cell text, decided from what its bytes say (Utf8Scan):
// a UTF-8 file is written in the first candidate code page that holds its characters
// (CellTranscoder), or keeps its bytes and is cut between characters when none does; any other
// file keeps its bytes. The byte-order mark is no field's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cell_transcoder.h"
#include "app/utf8_text.h"

namespace Tabvert {

struct TextPlan {
  uint32_t skip = 0;                         // leading bytes that are no field's: the byte-order mark
  std::optional<CellTranscoder> transcoder;  // UTF-8 that a code page holds
  bool utf8 = false;                         // UTF-8 that keeps its bytes: cut cells at characters

  // The plan for a file whose bytes say facts, with these characters beyond ASCII (Utf8Scan).
  static TextPlan For(const TextFacts& facts, std::string_view characters);

  // The code page the sheet names, if any.
  std::optional<uint16_t> CodePage() const {
    return transcoder ? std::optional<uint16_t>(transcoder->CodePage()) : std::nullopt;
  }
  // A field's cell text, at most limit bytes and none of them zero, put at out, which has room
  // for limit bytes and 8 more: its size.
  size_t PutCellText(std::string_view field, char* out, size_t limit) const;
  // PutCellText for a plan that keeps UTF-8 bytes, which also tells whether the whole field, the
  // bytes no cell shows included, is valid UTF-8 (IsValidUtf8).
  size_t PutCheckedCellText(std::string_view field, char* out, size_t limit, bool& valid) const;

  // The two for a field whose bytes are followed by CellTranscoder::kReadableAfter more that may
  // be read (the fields of a batch of rows, CCsvRows, are), into out with room for limit bytes
  // and 16 more: a field is read and put sixteen bytes at a time, with no test of its end but
  // one for each sixteen.
  size_t PutCellTextPadded(std::string_view field, char* out, size_t limit) const;
  size_t PutCheckedCellTextPadded(std::string_view field, char* out, size_t limit,
                                  bool& valid) const;
};

}  // namespace Tabvert
