// The records of an Excel 2.1 (BIFF2) worksheet file and their byte encoding. Each record is
// encoded in one place, here: excelSheetWriter assembles records in memory with the Encode
// functions, and WriteTo writes a single record to a stream with one write.
//
// Layout: a 4-byte header (record type, body length; 16 bits each, low byte first) and the
// body. BOF 0x0009 (version, document type), NUMBER 0x0003 (row, column, 3 attribute bytes,
// IEEE 754 double), LABEL 0x0004 (row, column, 3 attribute bytes, n, n text bytes), EOF 0x000A
// with an empty body. Rows and columns keep their low 16 bits. FONT 0x0031 and XF 0x0043 make
// the default cell format (EncodeDefaultFormat); CODEPAGE 0x0042 names the text's code page.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "miniexcel/biff_stream.h"
#include "miniexcel/value_attributes.h"

namespace miniexcel {

// A LABEL carries at most this many text bytes, since its length field is one byte.
inline constexpr std::size_t kMaxLabelBytes = 255;
// The largest record: a LABEL header, its 8 fixed body bytes and the longest text.
inline constexpr std::size_t kMaxRecordSize = 4 + 8 + kMaxLabelBytes;

inline constexpr std::int32_t kBIFFVersion2 = 0x0002;
inline constexpr std::int32_t kWorksheetDocument = 0x0010;

class BIFFRecord {
 public:
  virtual ~BIFFRecord();
  // Writes the whole record, header included. False when the stream did not take all of it
  // (errno as BIFFStream::Write leaves it).
  virtual bool WriteTo(BIFFStream& stream) const = 0;
};

class excelBOF : public BIFFRecord {
 public:
  explicit excelBOF(std::int32_t version = kBIFFVersion2,
                    std::int32_t document_type = kWorksheetDocument)
      : version_(version), document_type_(document_type) {}
  ~excelBOF() override;
  bool WriteTo(BIFFStream& stream) const override;

  static constexpr std::size_t kSize = 4 + 4;
  // Puts the record's bytes at out (room for kSize) and returns how many.
  std::size_t Encode(unsigned char* out) const;

 private:
  std::int32_t version_;
  std::int32_t document_type_;
};

class excelNUMBER : public BIFFRecord, public excelValueAttributes {
 public:
  excelNUMBER(const excelValueAttributes& where, double value)
      : excelValueAttributes(where), value_(value) {}
  ~excelNUMBER() override;
  bool WriteTo(BIFFStream& stream) const override;

  static constexpr std::size_t kSize = 4 + 15;
  // Puts the record's bytes at out (room for kSize) and returns how many.
  std::size_t Encode(unsigned char* out) const;

  double Value() const { return value_; }

 private:
  double value_;
};

class excelLABEL : public BIFFRecord, public excelValueAttributes {
 public:
  // Keeps the zero-terminated text's first kMaxLabelBytes bytes (null is the empty text).
  excelLABEL(const excelValueAttributes& where, const char* text);
  // Keeps the bytes before the first zero byte among the first kMaxLabelBytes of bytes[0, size).
  excelLABEL(const excelValueAttributes& where, const char* bytes, std::size_t size);
  ~excelLABEL() override;
  bool WriteTo(BIFFStream& stream) const override;

  // Puts the record's bytes at out (room for kMaxRecordSize) and returns how many.
  std::size_t Encode(unsigned char* out) const;

  // The kept text, zero-terminated.
  const char* Text() const { return text_; }
  // n: the number of text bytes the record carries.
  std::size_t TextLength() const;

 private:
  char text_[kMaxLabelBytes + 1];
};

// The end-of-file record has no content, hence no class: the writers put its header directly.
inline constexpr std::size_t kEOFSize = 4;
std::size_t EncodeEOF(unsigned char* out);

// The default cell format, for readers that show a cell only when they find the format its
// attribute bytes name (all zero: XF 0, FONT 0, number format 0). Two records:
//   FONT 0x0031, body 10: height 200 twips (10 points), option flags 0 (not bold, italic,
//        underlined or struck out), the name "Arial" as a byte string with a 1-byte length.
//   XF   0x0043, body 4: FONT 0; an unused byte; number format 0 (General), not locked, formula
//        not hidden; general alignment, no borders, no shading.
inline constexpr std::size_t kDefaultFormatSize = (4 + 10) + (4 + 4);
// Puts both records at out (room for kDefaultFormatSize) and returns how many bytes.
std::size_t EncodeDefaultFormat(unsigned char* out);

// CODEPAGE 0x0042, body 2: the Windows code page number of every text of the file. Without it,
// readers take texts in a code page of their own choosing (their locale's, or Windows-1252).
inline constexpr std::size_t kCodePageSize = 4 + 2;
// Puts the record at out (room for kCodePageSize) and returns how many bytes.
std::size_t EncodeCODEPAGE(unsigned char* out, std::uint16_t code_page);

// The bytes of a LABEL record before its text.
inline constexpr std::size_t kLABELHeadSize = 12;

// The 12 bytes before a LABEL's text of n bytes (n at most kMaxLabelBytes) at where, put at out.
inline void EncodeLABELHead(unsigned char* out, const excelValueAttributes& where, std::size_t n) {
  // Type 0x0004, length 8 + n, row, column (16 bits each, low byte first), the three attribute
  // bytes and n.
  const std::uint64_t head = 0x0004u | std::uint64_t{8 + n} << 16 |
                             std::uint64_t{static_cast<std::uint32_t>(where.row) & 0xFFFFu} << 32 |
                             std::uint64_t{static_cast<std::uint32_t>(where.column) & 0xFFFFu} << 48;
  const std::uint32_t tail = where.attributes[0] | std::uint32_t{where.attributes[1]} << 8 |
                             std::uint32_t{where.attributes[2]} << 16 | std::uint32_t(n) << 24;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &head, 8);
    std::memcpy(out + 8, &tail, 4);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(head >> (8 * i));
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<unsigned char>(tail >> (8 * i));
  }
}

// The LABEL record of bytes[0, size) at where, cut as excelLABEL cuts it, put at out (room for
// kMaxRecordSize); returns the record's size. The one encoding of a LABEL: excelLABEL uses it,
// and the sheet writer uses it directly so that a streamed text is copied only once. Inline,
// because a converted file holds one such record per CSV field.
inline std::size_t EncodeLABEL(unsigned char* out, const excelValueAttributes& where,
                               const char* bytes, std::size_t size) {
  std::size_t n = size < kMaxLabelBytes ? size : kMaxLabelBytes;
  if (n != 0) {
    if (const void* zero = std::memchr(bytes, 0, n)) n = static_cast<const char*>(zero) - bytes;
  }
  EncodeLABELHead(out, where, n);
  if (n != 0) std::memcpy(out + kLABELHeadSize, bytes, n);
  return kLABELHeadSize + n;
}

}  // namespace miniexcel
