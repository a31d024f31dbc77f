#include "app/utf16_decoder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ruvo/core/buffer.h"
#include "ruvo/core/exceptions.h"

namespace Tabvert {
namespace {

[[noreturn]] void ThrowLoneSurrogate(char16_t unit, uint64_t offset) {
  Ruvo::wbuffer text(u"UTF-16 文本无效：孤立的代理项 ");
  text.append_format(u"0x%04x", static_cast<unsigned>(unit));
  text.append(u"\n  offset = ");
  text.append_number(offset);
  throw Ruvo::byExp(-1, text);
}

[[noreturn]] void ThrowOddSize(uint64_t size) {
  Ruvo::wbuffer text(u"UTF-16 文本无效：字节数为奇数\n  size = ");
  text.append_number(size);
  throw Ruvo::byExp(-1, text);
}

template <bool kBigEndian>
inline char16_t UnitAt(const unsigned char* s) {
  return kBigEndian ? static_cast<char16_t>(s[0] << 8 | s[1])
                    : static_cast<char16_t>(s[1] << 8 | s[0]);
}

inline bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Whether the 16 bytes at s are eight ASCII units; they are then put at out as eight bytes.
// Most text of such files, even of Chinese ones, is ASCII: digits, separators, line ends.
template <bool kBigEndian>
inline bool PutAsciiBlock(const unsigned char* s, char* out) {
#if defined(__SSE2__)
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  if (kBigEndian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  const __m128i high_bits = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high_bits, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  return true;
#else
  for (size_t k = 0; k < 16; k += 2) {
    if (UnitAt<kBigEndian>(s + k) >= 0x80) return false;
  }
  for (size_t k = 0; k < 8; ++k) out[k] = static_cast<char>(UnitAt<kBigEndian>(s + 2 * k));
  return true;
#endif
}

#if defined(__SSE2__)
// The eight units at s as UTF-8 at out (room for 25 bytes): how many bytes, 0 when one of them
// is a surrogate. Each unit's bytes are made side by side in the vector's lanes, as a word of
// three bytes and their number, and stored a word at a time: the number is overwritten by the
// next word, or left past the end.
template <bool kBigEndian>
inline size_t PutBmpBlock(const unsigned char* s, char* out) {
  __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  if (kBigEndian) u = _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8));
  const auto all = [](int v) { return _mm_set1_epi16(static_cast<short>(v)); };
  const __m128i top = _mm_and_si128(u, all(0xF800));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, all(0xD800))) != 0) return 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i one_byte = _mm_cmpeq_epi16(_mm_and_si128(u, all(0xFF80)), zero);
  const __m128i two_bytes = _mm_cmpeq_epi16(top, zero);  // or one
  const __m128i last = _mm_or_si128(_mm_and_si128(u, all(0x3F)), all(0x80));
  const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), all(0x3F)), all(0x80));
  const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 6), all(0xC0)),
                                   _mm_slli_epi16(last, 8));
  const __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(u, 12), all(0xE0)),
                                     _mm_slli_epi16(middle, 8));
  const __m128i first = _mm_or_si128(
      _mm_and_si128(one_byte, u),
      _mm_andnot_si128(one_byte, _mm_or_si128(_mm_and_si128(two_bytes, two),
                                              _mm_andnot_si128(two_bytes, three))));
  // The number of bytes, 3 less one for each test passed.
  const __m128i length = _mm_add_epi16(all(3), _mm_add_epi16(one_byte, two_bytes));
  const __m128i second = _mm_or_si128(last, _mm_slli_epi16(length, 8));
  char* o = out;
  for (__m128i words : {_mm_unpacklo_epi16(first, second), _mm_unpackhi_epi16(first, second)}) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(words));
      std::memcpy(o, &word, 4);
      o += word >> 24;
      words = _mm_srli_si128(words, 4);
    }
  }
  return static_cast<size_t>(o - out);
}
#endif

// A unit outside the surrogates as UTF-8 at out (room for 3 bytes): how many bytes. Chinese
// text mixes its characters with ASCII digits, separators and quotes, so the bytes are chosen
// without a branch that the mix would keep mispredicting.
inline size_t PutBmpUnit(char16_t unit, char* out) {
  const uint32_t u = unit;
  const uint32_t one = u;
  const uint32_t two = (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
  const uint32_t three =
      (0xE0 | u >> 12) | (0x80 | (u >> 6 & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
  const uint32_t beyond_one = 0u - static_cast<uint32_t>(u >= 0x80);
  const uint32_t beyond_two = 0u - static_cast<uint32_t>(u >= 0x800);
  const uint32_t bytes =
      (one & ~beyond_one) | (two & beyond_one & ~beyond_two) | (three & beyond_two);
  out[0] = static_cast<char>(bytes);
  out[1] = static_cast<char>(bytes >> 8);
  out[2] = static_cast<char>(bytes >> 16);
  return 1 + (u >= 0x80) + (u >= 0x800);
}

}  // namespace

std::optional<Utf16Order> Utf16OrderOf(std::string_view start) {
  if (start.starts_with("\xFF\xFE")) return Utf16Order::kLittleEndian;
  if (start.starts_with("\xFE\xFF")) return Utf16Order::kBigEndian;
  return std::nullopt;
}

size_t Utf16Decoder::Put(char16_t unit, uint64_t offset, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  if (high_ != 0) {
    if (unit < 0xDC00 || unit > 0xDFFF) ThrowLoneSurrogate(high_, high_offset_);
    const char32_t cp = 0x10000 + (static_cast<char32_t>(high_ - 0xD800u) << 10) + (unit - 0xDC00u);
    high_ = 0;
    o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
  }
  if (unit < 0x80) {
    o[0] = static_cast<unsigned char>(unit);
    return 1;
  }
  if (unit < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    return 2;
  }
  if (IsSurrogate(unit)) {
    if (unit >= 0xDC00) ThrowLoneSurrogate(unit, offset);
    high_ = unit;
    high_offset_ = offset;
    return 0;
  }
  o[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
  o[1] = static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
  return 3;
}

size_t Utf16Decoder::Decode(const char* bytes, size_t size, char* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const uint64_t base = offset_;  // the file's offset of s
  offset_ += size;
  size_t i = 0, n = 0;
  if (has_odd_byte_ && size != 0) {
    const unsigned char unit[2] = {odd_byte_, s[0]};
    n += Put(big_endian_ ? UnitAt<true>(unit) : UnitAt<false>(unit), base - 1, out);
    has_odd_byte_ = false;
    i = 1;
  }
  const size_t units_end = i + ((size - i) & ~size_t{1});
  n += big_endian_ ? DecodeUnits<true>(s, i, units_end, base, out + n)
                   : DecodeUnits<false>(s, i, units_end, base, out + n);
  if (units_end != size) {
    odd_byte_ = s[units_end];
    has_odd_byte_ = true;
  }
  return n;
}

template <bool kBigEndian>
size_t Utf16Decoder::DecodeUnits(const unsigned char* s, size_t i, size_t end, uint64_t base,
                                 char* out) {
  char* o = out;
  while (i != end) {
    const char16_t first = UnitAt<kBigEndian>(s + i);
    if (high_ != 0 || IsSurrogate(first)) {
      o += Put(first, base + i, o);
      i += 2;
    } else if (end - i >= 16 && PutAsciiBlock<kBigEndian>(s + i, o)) {
      i += 16;
      o += 8;
#if defined(__SSE2__)
    } else if (const size_t put = end - i >= 16 ? PutBmpBlock<kBigEndian>(s + i, o) : 0) {
      i += 16;
      o += put;
#endif
    } else {
      // A few units beyond ASCII, up to a surrogate, before the next look for ASCII. Nothing
      // here reads the decoder's own state, which each byte put might overwrite as far as the
      // compiler can tell.
      for (const size_t stop = std::min(end, i + 16); i != stop; i += 2) {
        const char16_t unit = UnitAt<kBigEndian>(s + i);
        if (IsSurrogate(unit)) break;
        o += PutBmpUnit(unit, o);
      }
    }
  }
  return static_cast<size_t>(o - out);
}

void Utf16Decoder::Finish() const {
  if (has_odd_byte_) ThrowOddSize(offset_);
  if (high_ != 0) ThrowLoneSurrogate(high_, high_offset_);
}

}  // namespace Tabvert
