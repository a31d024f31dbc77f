/*
 * Converts between the system's byte strings or wide strings and UTF-16. DecodeOsString turns a
 * byte that is not valid UTF-8 into a lone low surrogate, and EncodeOsString turns that unit back
 * into the byte, so both must agree on kEscapeBase. EncodeOsString and ToWideChars step through
 * the text with ReadPairOrUnit, which tells real surrogate pairs from lone units.
 */
#include "ruvo/port/text.h"

#include <cstdint>

#include "ruvo/port/utf8.h"

namespace Ruvo::port {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// Does not check cp: a lone surrogate outside the escape range takes the three-byte form, 0xD800
// giving ED A0 80.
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

// The character at text[i]: the code point of a surrogate pair (2 units), or the unit itself (1),
// a surrogate that is not part of a pair included.
struct PairOrUnit {
  char32_t value;
  size_t units;
};

PairOrUnit ReadPairOrUnit(std::u16string_view text, size_t i) {
  const char32_t u = text[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return {0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2};
  }
  return {u, 1};
}

}  // namespace

std::u16string DecodeOsString(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c =
        ReadUtf8Char(reinterpret_cast<const unsigned char*>(bytes.data()) + i, bytes.size() - i);
    if (!c.valid) {
      // ASCII bytes are valid by themselves, so an escaped byte is 0x80 or more and lands in
      // 0xDC80 to 0xDCFF. Only this one byte is passed, and decoding tries again at the next.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
      ++i;
      continue;
    }
    if (c.code_point >= 0x10000) {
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
  for (size_t i = 0; i < text.size();) {
    const PairOrUnit c = ReadPairOrUnit(text, i);
    // A low surrogate that completes a pair was already taken with its partner, so only a lone one
    // becomes a byte: 0xDC80 gives 0x80.
    if (c.units == 1 && c.value >= 0xDC80 && c.value <= 0xDCFF) {
      out.push_back(static_cast<char>(c.value - kEscapeBase));
    } else {
      PutUtf8(out, c.value);
    }
    i += c.units;
  }
  return out;
}

std::wstring ToWideChars(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const PairOrUnit c = ReadPairOrUnit(text, i);
    // With a 16-bit wchar_t the pair is copied as it stands; a wider one takes the code point as a
    // single character below.
    if (c.units == 2 && sizeof(wchar_t) == sizeof(char16_t)) {
      out.append({static_cast<wchar_t>(text[i]), static_cast<wchar_t>(text[i + 1])});
    } else if (c.value >= 0xD800 && c.value <= 0xDFFF) {
      // Escaped bytes end here too, so unlike EncodeOsString this conversion cannot be undone for
      // them.
      out.push_back(static_cast<wchar_t>(0xFFFD));
    } else {
      out.push_back(static_cast<wchar_t>(c.value));
    }
    i += c.units;
  }
  return out;
}

std::u16string FromWideChars(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto value = static_cast<uint32_t>(c);
    if (sizeof(wchar_t) == sizeof(char16_t) || value <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(value));
    } else if (value <= 0x10FFFF) {
      // 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves a subtraction: 0x1F600 gives 0xD7C0 +
      // 0x7D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
      out.push_back(static_cast<char16_t>(0xD7C0 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(u'\uFFFD');
    }
  }
  return out;
}

}  // namespace Ruvo::port
