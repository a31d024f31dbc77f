// Reading UTF-8 one character at a time, as every part of the library that meets UTF-8 bytes
// (system names, the UTF-8 code page, the converter's look at a CSV file) must read it alike.
// Valid means as Unicode defines it: shortest form, no encoded surrogates, nothing beyond
// U+10FFFF. Plain code without system calls, so that every backend shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Ruvo::port {

struct Utf8Char {
  char32_t code_point = 0;  // when valid
  // Valid: the character's bytes. Otherwise the longest start of a valid sequence, at least 1:
  // the bytes that one replacement character stands for.
  uint32_t length = 0;
  bool valid = false;
  // Not valid only because the bytes ended inside the character: more bytes may complete it.
  bool cut = false;
};

// The character the n > 0 bytes at s start with.
inline Utf8Char ReadUtf8Char(const unsigned char* s, size_t n) {
  Utf8Char c;
  const unsigned b0 = s[0];
  if (b0 < 0x80) {
    c.code_point = b0, c.length = 1, c.valid = true;
    return c;
  }
  uint32_t len;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    c.length = 1;
    return c;
  }
  uint32_t k = 1;
  for (; k < len && k < n; ++k) {
    const unsigned b = s[k];
    if (b < lo || b > hi) break;
    cp = (cp << 6) | (b & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  c.length = k;
  if (k == len) {
    c.code_point = cp, c.valid = true;
  } else {
    c.cut = k == n;
  }
  return c;
}

// The number of bytes below 0x80 at the start of s: most text is ASCII, read a word at a time.
inline size_t Utf8AsciiRun(const unsigned char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace Ruvo::port
