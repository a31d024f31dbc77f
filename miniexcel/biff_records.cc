/*
 * Turns worksheet values into BIFF2 record bytes. An encoder puts the header first and then the
 * body field by field; the Put helpers return the position after their bytes, so a record's size
 * is the distance from where it began. WriteTo encodes into a stack buffer and hands the result to
 * the stream in one write. Labels take their bytes from EncodeLABEL instead, and their
 * constructors cut the text once, so later calls work from the kept copy.
 */
#include "miniexcel/biff_records.h"

#include <cstring>
#include <limits>

namespace miniexcel {
namespace {

// PutDouble stores the bit pattern unchanged, so a platform with another double format must fail
// to compile rather than write wrong numbers.
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8,
              "NUMBER records carry IEEE 754 doubles");

constexpr std::uint16_t kBOFType = 0x0009;
constexpr std::uint16_t kNUMBERType = 0x0003;
constexpr std::uint16_t kEOFType = 0x000A;
constexpr std::uint16_t kFONTType = 0x0031;
constexpr std::uint16_t kXFType = 0x0043;
constexpr std::uint16_t kCODEPAGEType = 0x0042;

constexpr std::uint16_t kDefaultFontHeight = 200;  // twips: 10 points
constexpr char kDefaultFontName[] = "Arial";

// The file is little-endian whatever the machine, so values are taken apart by arithmetic.
unsigned char* PutUInt16(unsigned char* out, std::uint32_t value) {
  // Bits above the low 16 are dropped: 0x12345 is stored as 45 23.
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  return out + 2;
}

unsigned char* PutDouble(unsigned char* out, double value) {
  // memcpy gets the bits without breaking the aliasing rules. The lowest byte goes out first: 1.0
  // is 0x3FF0000000000000, giving six zero bytes, then F0 and 3F.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
  return out + 8;
}

unsigned char* PutHeader(unsigned char* out, std::uint16_t type, std::size_t body_length) {
  out = PutUInt16(out, type);
  return PutUInt16(out, static_cast<std::uint32_t>(body_length));
}

// Takes 2 + 2 + 3 = 7 bytes. A negative row wraps, so -1 becomes FF FF.
unsigned char* PutPosition(unsigned char* out, const excelValueAttributes& where) {
  out = PutUInt16(out, static_cast<std::uint32_t>(where.row));
  out = PutUInt16(out, static_cast<std::uint32_t>(where.column));
  std::memcpy(out, where.attributes, 3);
  return out + 3;
}

// Bytes before the first zero byte, looking at no more than limit bytes.
std::size_t BoundedLength(const char* bytes, std::size_t limit) {
  const void* zero = std::memchr(bytes, 0, limit);
  return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : limit;
}

template <typename Record, std::size_t kRoom>
bool WriteEncoded(const Record& record, BIFFStream& stream) {
  // Encode checks no bounds, so kRoom must cover the largest record it can produce. It runs while
  // Write's arguments are evaluated, hence the buffer is filled before Write reads it.
  unsigned char bytes[kRoom];
  return stream.Write(bytes, record.Encode(bytes));
}

}  // namespace

BIFFRecord::~BIFFRecord() = default;

excelBOF::~excelBOF() = default;

std::size_t excelBOF::Encode(unsigned char* out) const {
  unsigned char* p = PutHeader(out, kBOFType, 4);
  p = PutUInt16(p, static_cast<std::uint32_t>(version_));
  p = PutUInt16(p, static_cast<std::uint32_t>(document_type_));
  return static_cast<std::size_t>(p - out);
}

bool excelBOF::WriteTo(BIFFStream& stream) const {
  return WriteEncoded<excelBOF, kSize>(*this, stream);
}

excelNUMBER::~excelNUMBER() = default;

std::size_t excelNUMBER::Encode(unsigned char* out) const {
  // 7 bytes of position and attributes plus 8 of the double.
  unsigned char* p = PutHeader(out, kNUMBERType, 15);
  p = PutPosition(p, *this);
  p = PutDouble(p, value_);
  return static_cast<std::size_t>(p - out);
}

bool excelNUMBER::WriteTo(BIFFStream& stream) const {
  return WriteEncoded<excelNUMBER, kSize>(*this, stream);
}

excelLABEL::excelLABEL(const excelValueAttributes& where, const char* text)
    : excelValueAttributes(where) {
  std::size_t n = 0;
  // A text may be far longer than a record can carry; only what is kept is looked at.
  if (text != nullptr) {
    while (n < kMaxLabelBytes && text[n] != 0) ++n;
    std::memcpy(text_, text, n);
  }
  // text_ has one byte more than kMaxLabelBytes, so the terminator fits even when n is 255.
  text_[n] = 0;
}

excelLABEL::excelLABEL(const excelValueAttributes& where, const char* bytes, std::size_t size)
    : excelValueAttributes(where) {
  // With size 0 the pointer is not touched, so it may then be null.
  const std::size_t n =
      size == 0 ? 0 : BoundedLength(bytes, size < kMaxLabelBytes ? size : kMaxLabelBytes);
  if (n > 0) std::memcpy(text_, bytes, n);
  text_[n] = 0;
}

excelLABEL::~excelLABEL() = default;

// The stored terminator ends the search before the bytes of text_ that were never set; a full text
// has no zero within the limit and gives 255.
std::size_t excelLABEL::TextLength() const { return BoundedLength(text_, kMaxLabelBytes); }

std::size_t excelLABEL::Encode(unsigned char* out) const {
  // The limit is passed as the size because EncodeLABEL finds the end itself: "hello" gives n = 5
  // and a record of 17 bytes.
  return EncodeLABEL(out, *this, text_, kMaxLabelBytes);
}

bool excelLABEL::WriteTo(BIFFStream& stream) const {
  return WriteEncoded<excelLABEL, kMaxRecordSize>(*this, stream);
}

std::size_t EncodeEOF(unsigned char* out) {
  PutHeader(out, kEOFType, 0);
  return kEOFSize;
}

std::size_t EncodeDefaultFormat(unsigned char* out) {
  // sizeof counts the terminator, so 6 - 1 = 5 and the FONT body is 10 bytes.
  constexpr std::size_t kNameLength = sizeof kDefaultFontName - 1;
  unsigned char* p = PutHeader(out, kFONTType, 2 + 2 + 1 + kNameLength);
  p = PutUInt16(p, kDefaultFontHeight);
  p = PutUInt16(p, 0);  // option flags
  *p++ = static_cast<unsigned char>(kNameLength);
  std::memcpy(p, kDefaultFontName, kNameLength);
  p += kNameLength;
  p = PutHeader(p, kXFType, 4);
  // FONT 0, unused, number format 0 with no protection flags, alignment and borders all clear.
  std::memset(p, 0, 4);
  p += 4;
  return static_cast<std::size_t>(p - out);
}

std::size_t EncodeCODEPAGE(unsigned char* out, std::uint16_t code_page) {
  // Code page 1252 (0x04E4) gives 42 00 02 00 E4 04.
  unsigned char* p = PutHeader(out, kCODEPAGEType, 2);
  p = PutUInt16(p, code_page);
  return static_cast<std::size_t>(p - out);
}

}  // namespace miniexcel
