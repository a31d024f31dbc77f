// What the converter learns about a CSV file's bytes as UTF-8: whether they are UTF-8 text at
// all, which characters beyond ASCII they hold (the code page for the sheet is chosen from
// these), and where a UTF-8 field may be cut for a cell without splitting a character.
//
// Valid UTF-8 is as Unicode defines it: no overlong forms, no encoded surrogates, nothing beyond
// U+10FFFF, no sequence cut short by the end of the file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tabvert {

// The byte-order mark, U+FEFF, as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What a file's bytes say about its text, as far as they have been read.
struct TextFacts {
  bool bom = false;   // it starts with the byte-order mark
  bool valid = true;  // valid UTF-8 (so far)
  bool utf8 = false;  // UTF-8 text: the byte-order mark, or valid and not ASCII
};

// Takes a file's bytes in pieces of any size, in order; a character may be split between two
// pieces.
class Utf8Scan {
 public:
  Utf8Scan();

  // The next piece. False once the bytes so far are not valid UTF-8: the rest need not be fed.
  bool Feed(const char* bytes, size_t size);
  // After the last piece: a character left incomplete by the end makes the bytes invalid.
  void Finish();

  // Every byte so far is valid UTF-8 (after Finish: the whole file is).
  bool Valid() const { return valid_; }
  // The file starts with the byte-order mark.
  bool HasBom() const { return bom_; }
  // The file is UTF-8 text: it starts with the byte-order mark, or it is valid and not ASCII.
  bool IsUtf8() const { return bom_ || (valid_ && non_ascii_); }
  // Each character beyond ASCII once, in the order first seen, as UTF-8; the leading byte-order
  // mark is not among them (a U+FEFF further on is).
  const std::string& Characters() const { return characters_; }
  TextFacts Facts() const { return {HasBom(), Valid(), IsUtf8()}; }

 private:
  // Takes the character at s (n bytes available): its length, 0 when n bytes do not complete it,
  // -1 when it is invalid.
  int TakeCharacter(const unsigned char* s, size_t n);
  // Notes the character cp, len bytes at s.
  void Note(char32_t cp, const unsigned char* s, size_t len);

  bool valid_ = true;
  bool bom_ = false;
  bool non_ascii_ = false;
  bool started_ = false;  // a character has been taken
  std::string characters_;
  std::vector<uint64_t> seen_;  // one bit per code point
  unsigned char carry_[4] = {};  // the start of a character the last piece cut short
  size_t carry_size_ = 0;
};

// Eight bytes read as one word (std::memcpy). Fields are mostly short runs of ASCII, which these
// take a word at a time.
inline constexpr uint64_t kWordLowBits = 0x0101010101010101u;
inline constexpr uint64_t kWordHighBits = 0x8080808080808080u;
// Whether a word read from memory has its first byte lowest, as the places below count.
inline constexpr bool kLittleEndianWords = std::endian::native == std::endian::little;
// The high bit of each zero byte of word set; a zero byte's borrow may set those of bytes after
// it as well, so that only the first mark counts.
inline constexpr uint64_t ZeroByteMarks(uint64_t word) {
  return (word - kWordLowBits) & ~word & kWordHighBits;
}
// Whether one of the bytes is zero, and whether all are ASCII.
inline constexpr bool HasZeroByte(uint64_t word) { return ZeroByteMarks(word) != 0; }
inline constexpr bool AllAsciiWord(uint64_t word) { return (word & kWordHighBits) == 0; }
// The place of the first byte whose high bit marks has set (the first byte lowest), 8 for none.
inline size_t FirstMarkedByte(uint64_t marks) {
  return marks != 0 ? static_cast<size_t>(std::countr_zero(marks)) >> 3 : 8;
}
// How many of the bytes of word come before the first that is zero or beyond ASCII.
inline size_t AsciiBeforeStop(uint64_t word) {
  return FirstMarkedByte((word | ZeroByteMarks(word)) & kWordHighBits);
}

// Whether the size bytes at bytes are valid UTF-8 (as Utf8Scan takes it, the byte-order mark
// aside): for pieces of a file that no character crosses, such as the fields of a CSV file,
// whose separators are ASCII.
bool IsValidUtf8(const char* bytes, size_t size);

// The number of bytes of a UTF-8 field that a cell of at most limit bytes keeps: the bytes before
// its first zero byte, and when those are more than limit, the most that end on a character
// boundary. A sequence that is not UTF-8 is cut after at most three bytes of looking back.
size_t Utf8CellLength(const char* bytes, size_t size, size_t limit);

}  // namespace Tabvert
