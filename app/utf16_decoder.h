// UTF-16 files (spreadsheet programs' "Unicode text": the byte-order mark FF FE, or FE FF for
// big-endian) turned into UTF-8 as they are read, a block at a time, so that the converter reads
// them as it reads UTF-8 files: the byte-order mark becomes UTF-8's, and everything after it
// sees UTF-8 text. Memory stays that of one block, however large the file.
//
// Invalid UTF-16 (a surrogate without its partner, an odd number of bytes) fails the file, and
// the failure says where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Tabvert {

enum class Utf16Order { kLittleEndian, kBigEndian };

// The order a file's first bytes announce with the byte-order mark, if they start with it.
std::optional<Utf16Order> Utf16OrderOf(std::string_view start);

// Takes a file's bytes from its start in pieces of any size, in order: a unit, or a surrogate
// pair, may be split between pieces.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(Utf16Order order) : big_endian_(order == Utf16Order::kBigEndian) {}

  // The room Decode needs for a piece of size bytes: the most UTF-8 bytes it puts, and a few that
  // it may write past them.
  static constexpr size_t MaxOutput(size_t size) { return size / 2 * 3 + 8; }

  // The next piece as UTF-8, put at out (room for MaxOutput(size)): how many bytes. Throws
  // byExp for a surrogate without its partner:
  //   "UTF-16 文本无效：孤立的代理项 0xd83d\n  offset = N"
  // with the unit and its byte offset in the file.
  size_t Decode(const char* bytes, size_t size, char* out);
  // After the last piece. Throws byExp when the bytes were an odd number:
  //   "UTF-16 文本无效：字节数为奇数\n  size = N"
  // or when they end with the first unit of a surrogate pair (as above).
  void Finish() const;

 private:
  // Puts unit, taken at offset, at out: how many bytes.
  size_t Put(char16_t unit, uint64_t offset, char* out);
  // Puts the units of s from byte i to byte end, s being at offset in the file: how many bytes.
  template <bool kBigEndian>
  size_t DecodeUnits(const unsigned char* s, size_t i, size_t end, uint64_t offset, char* out);

  bool big_endian_;
  uint64_t offset_ = 0;  // bytes taken so far
  unsigned char odd_byte_ = 0;
  bool has_odd_byte_ = false;     // a piece ended inside a unit: its first byte
  char16_t high_ = 0;             // a first unit of a pair, waiting for its second
  uint64_t high_offset_ = 0;
};

}  // namespace Tabvert
