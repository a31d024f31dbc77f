// Cell text for UTF-8 CSV files: the Windows code page a file's characters are written in, and
// each field transcoded into it and cut to fit a cell. An Excel 2.1 sheet cannot say "UTF-8";
// its CODEPAGE record names one Windows code page, in which readers decode every text.
//
// All text goes through the library's engine for code pages (COSTextConv, "MSW"), from UTF-16 to
// the candidate and back. A character fits a code page when the engine turns it into bytes of
// that page and those bytes back into the same character (the system puts "?" for a character a
// page lacks, so that test is all it takes), or, for a letter that 1255 or 1258 write as the
// letter and combining marks, into those several characters. The engine converts each distinct
// character of a file once, when the code page is chosen, a few thousand characters at a time,
// so that a candidate that lacks a character is given up soon whatever the size of the file; a
// field's cell text is put together from those results: converting the text itself, even in
// large pieces, costs more than the whole conversion of an ASCII file of the same size. It comes
// to the same bytes, since every candidate converts a character alone, whatever stands around
// it.
//
// What the cut, the parse and the split of the engine's results rely on, checked against the
// engine for every candidate by the tests: ASCII characters are the same single bytes in every
// candidate, and no byte below 0x40 (so no NUL, LF, CR, double quote or comma) is ever the
// second byte of a double-byte character, so these bytes stand for themselves wherever they
// occur.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/utf8_text.h"
#include "ruvo/port/utf8.h"

namespace Ruvo {
class COSTextConv;
}

namespace Tabvert {

// The code pages a UTF-8 file may be written in, tried in this order:
// - 1252 (Western European) first: ASCII with the accented letters of Western languages, and
//   the code page of readers that ignore CODEPAGE (Gnumeric shows every text in it);
// - 936 (simplified Chinese, GBK), the language of this program's own users; it holds Latin
//   with Chinese, and Greek, Cyrillic and kana besides;
// - the other East Asian double-byte pages, traditional Chinese (950), Japanese (932) and
//   Korean (949), for text with their own characters;
// - the single-byte pages in number order: Central European (1250), Cyrillic (1251), Greek
//   (1253), Turkish (1254), Hebrew (1255), Arabic (1256), Baltic (1257), Vietnamese (1258), and
//   Thai (874).
inline constexpr std::array<uint16_t, 14> kCandidateCodePages = {
    1252, 936, 950, 932, 949, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874};
// The double-byte candidates; the others hold no CJK ideograph (U+4E00-U+9FFF).
inline constexpr bool IsDoubleByteCandidate(uint16_t code_page) {
  return code_page == 936 || code_page == 950 || code_page == 932 || code_page == 949;
}
inline constexpr char32_t kIdeographsFirst = 0x4E00;
inline constexpr char32_t kIdeographsLast = 0x9FFF;

class CellTranscoder {
 public:
  // For a file whose distinct characters beyond ASCII are characters (UTF-8, as Utf8Scan gives
  // them): the first candidate that holds them all, or nothing.
  static std::optional<CellTranscoder> ForCharacters(std::string_view characters);
  // The same for one code page: nothing when it does not hold them all, or the system cannot
  // convert it.
  static std::optional<CellTranscoder> ForCodePage(uint16_t code_page,
                                                   std::string_view characters);

  uint16_t CodePage() const { return code_page_; }

  // Takes more characters of the file (UTF-8, each once, none taken before), for a transcoder
  // made before the whole file was read. False when the code page lacks one of them (or the
  // text is not a list of UTF-8 characters): the transcoder no longer fits the file and must not
  // be used any more.
  bool Add(std::string_view characters);

  // The cell text of a UTF-8 field: its characters up to the first NUL in the code page, as many
  // whole characters as fit in limit bytes. A view of field itself when that is ASCII (the
  // cell's writer cuts it), else of scratch. A character that is not among the file's (the file
  // changed since it was read) or a byte that is not UTF-8 becomes "?", as the engine makes of
  // what a code page lacks.
  std::string_view Cell(std::string_view field, std::string& scratch, size_t limit) const;
  // The same cell text put at out, which has room for limit bytes and 8 more, always cut at
  // limit: its size.
  size_t Put(std::string_view field, char* out, size_t limit) const;
  // Put for a transcoder made before the whole file was read, which takes the characters of the
  // field it has not seen yet, the field's bytes past the cut included, as Add does. fits false:
  // the transcoder does not fit the file (a character its code page lacks, or bytes that are not
  // UTF-8); what was put is then of no use.
  size_t PutTaking(std::string_view field, char* out, size_t limit, bool& fits);

  // Put and PutTaking for a field whose bytes are followed by kReadableAfter more that may be
  // read (the fields of a batch of rows, CCsvRows, are), into out with room for limit bytes and
  // 16 more. A field too short to be cut is then read without minding its end: ASCII eight
  // bytes at a time, and each character beyond it as one word.
  static constexpr size_t kReadableAfter = 16;
  size_t PutPadded(std::string_view field, char* out, size_t limit) const;
  size_t PutTakingPadded(std::string_view field, char* out, size_t limit, bool& fits);

 private:
  struct CharacterList;

  explicit CellTranscoder(uint16_t code_page) : code_page_(code_page) {}
  static CharacterList ReadCharacters(std::string_view characters);
  static std::optional<CellTranscoder> ForList(uint16_t code_page, const CharacterList& list);
  bool AddList(Ruvo::COSTextConv& engine, const CharacterList& list);
  template <bool kTaking>
  size_t PutCell(std::string_view field, char* out, size_t limit, bool* fits);
  // Each byte of a field becomes at most four of its cell text (a character's bytes are at most
  // seven, and every character beyond ASCII takes two bytes or more): a field of a quarter of
  // the limit or less is never cut, and PutShort puts it.
  static bool IsShort(size_t size, size_t limit) { return size <= limit / 4; }
  // PutCell for a short field followed by kReadableAfter bytes that may be read, into out with
  // room for 8 bytes past the cell's. Inline, as the writer puts one field after another: ASCII
  // eight bytes at a time and held characters of three bytes each as one word; PutOther does the
  // rest.
  template <bool kTaking>
  size_t PutShort(std::string_view field, char* out, bool* fits);
  // The character at field[i] that PutShort leaves: a zero byte, a character of another length,
  // one not held (taken now, by a transcoder that takes them), or bytes that are not UTF-8. Puts
  // it at out + used and moves i and used past it; false when the cell ends there, used being
  // its size, or the transcoder does not fit the file (*fits false).
  template <bool kTaking>
  bool PutOther(std::string_view field, char* out, size_t& i, size_t& used, bool* fits);
  // The character at field[i], for either way of putting cells: its entry (0 for none) and its
  // length (1 for a byte that is not UTF-8). A transcoder that takes characters takes one not
  // seen before: false when its code page lacks it, or the bytes are not UTF-8.
  template <bool kTaking>
  bool EntryAt(std::string_view field, size_t i, uint32_t& entry, size_t& length);
  // Puts the bytes of entry at out ("?" for none; 8 bytes may be written): their number.
  size_t PutEntry(uint32_t entry, char* out) const;
  // A character's entry: its bytes when there are at most kDirectBytes of them (the first in the
  // lowest byte) and their count times 2^24; or kIndirect, where they are in bytes_ and their
  // count (offset << 3 | count). 0 for none.
  static constexpr size_t kDirectBytes = 3;
  static constexpr uint32_t kIndirect = 0x80000000u;
  uint32_t MakeEntry(std::string_view bytes);
  // The entry of code point cp, 0 for none.
  uint32_t EntryOf(char32_t cp) const {
    return cp < kBasicEnd ? blocks_[block_of_[cp >> 8]][cp & 0xFF] : EntryBeyond(cp);
  }
  void SetEntry(char32_t cp, uint32_t entry);
  uint32_t EntryBeyond(char32_t cp) const;

  uint16_t code_page_;
  // The bytes of characters that take more than kDirectBytes, each group taken at once followed
  // by 8 zero bytes.
  std::string bytes_;
  // U+0000-U+FFFF: each one's entry, in blocks of 256 made as characters of the block are
  // taken, so that a file's few scripts take a few kilobytes. Block 0 is all zeros and stands
  // for every block without a character.
  static constexpr char32_t kBasicEnd = 0x10000;
  std::array<uint16_t, kBasicEnd / 256> block_of_ = {};
  std::vector<std::array<uint32_t, 256>> blocks_ = {{}};

  std::unordered_map<char32_t, uint32_t> beyond_;  // the rest, the same way
};

// Inline: a converted CSV file puts one field after another through these.
inline size_t CellTranscoder::PutPadded(std::string_view field, char* out, size_t limit) const {
  // Never takes a character: the cast only lets the two share one loop.
  auto* const self = const_cast<CellTranscoder*>(this);
  if (kLittleEndianWords && IsShort(field.size(), limit)) {
    return self->PutShort<false>(field, out, nullptr);
  }
  return self->PutCell<false>(field, out, limit, nullptr);
}

inline size_t CellTranscoder::PutTakingPadded(std::string_view field, char* out, size_t limit,
                                              bool& fits) {
  fits = true;
  if (kLittleEndianWords && IsShort(field.size(), limit)) {
    return PutShort<true>(field, out, &fits);
  }
  return PutCell<true>(field, out, limit, &fits);
}

template <bool kTaking>
inline size_t CellTranscoder::PutShort(std::string_view field, char* out, bool* fits) {
  const auto* s = reinterpret_cast<const unsigned char*>(field.data());
  const size_t n = field.size();
  // The tables in locals: a store through out may change any member as far as the compiler
  // knows, and would have them read again after each character.
  const uint16_t* const block_of = block_of_.data();
  const std::array<uint32_t, 256>* blocks = blocks_.data();
  size_t i = 0, used = 0;
  for (;;) {
    // All eight put; those before the first that is zero or beyond ASCII counted.
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    std::memcpy(out + used, &word, 8);
    const size_t ascii = AsciiBeforeStop(word);
    if (ascii >= n - i) return used + (n - i);
    i += ascii;
    used += ascii;
    if (ascii == 8) continue;
    // Then the characters up to the next ASCII byte, or the end.
    do {
      uint32_t bytes;  // the character's, the first lowest (more may be read past the field)
      std::memcpy(&bytes, s + i, 4);
      // Three-byte characters led by E1 to EF but ED (1110xxxx 10xxxxxx 10xxxxxx), most of
      // Chinese, Japanese and Korean and the full-width forms, are valid as they stand.
      uint32_t entry = 0;
      if ((bytes & 0xC0C0F0u) == 0x8080E0u && ((0xDFFEu >> (bytes & 0x0F)) & 1) != 0 &&
          n - i >= 3) {
        const char32_t cp =
            (bytes & 0x0Fu) << 12 | (bytes & 0x3F00u) >> 2 | (bytes & 0x3F0000u) >> 16;
        entry = blocks[block_of[cp >> 8]][cp & 0xFF];
      }
      if (entry != 0 && !(entry & kIndirect)) {
        std::memcpy(out + used, &entry, 4);
        used += entry >> 24;
        i += 3;
      } else {
        if (!PutOther<kTaking>(field, out, i, used, fits)) return used;
        blocks = blocks_.data();  // taking a character may have moved them
      }
    } while (i < n && s[i] >= 0x80);
    if (i >= n) return used;
  }
}

}  // namespace Tabvert
