/*
 * Converts between the system's byte strings and UTF-16 without losing bytes that are not valid
 * UTF-8. Decoding turns each such byte into a lone low surrogate, and encoding turns that unit
 * back into the byte. Valid characters take the ordinary route, through surrogate pairs from
 * U+10000 up.
 */
#include "ruvo/port/text.h"

#include <cstdint>

#include "ruvo/port/utf8.h"

namespace Ruvo::port {
namespace {

// Byte 0x80 becomes 0xDC80 and 0xFF becomes 0xDCFF.
constexpr char16_t kEscapeBase = 0xDC00;

// U+00FC, for example, gives C3 BC. A lone surrogate gets three bytes like its neighbours.
void PutUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string DecodeOsString(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c =
        ReadUtf8Char(reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i);
    if (!c.valid) {
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
      // Moves on by one byte, so that reading resumes at the very next one.
      ++i;
      continue;
    }
    if (c.code_point >= 0x10000) {
      // U+1F600 leaves 0xF600, which gives D83D DE00.
      const char32_t cp = c.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c.code_point));
    }
    i += c.length;
  }
  return out;
}

std::string EncodeOsString(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // Pairs are tested before escapes, since a pair's second half may lie in DC80 to DCFF too.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      PutUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<char>(u - kEscapeBase));
    } else {
      PutUtf8(out, u);
    }
  }
  return out;
}

}  // namespace Ruvo::port
