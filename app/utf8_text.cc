#include "app/utf8_text.h"

#include <algorithm>
#include <cstring>

#include "ruvo/port/utf8.h"

namespace Tabvert {
namespace {

constexpr char32_t kCodePoints = 0x110000;
constexpr char32_t kBom = 0xFEFF;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Scan::Utf8Scan() : seen_(kCodePoints / 64) {}

int Utf8Scan::TakeCharacter(const unsigned char* s, size_t n) {
  const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(s, n);
  if (!c.valid) return c.cut ? 0 : -1;
  if (!started_ && c.code_point == kBom) {
    bom_ = true;
    started_ = true;
  } else {
    Note(c.code_point, s, c.length);
  }
  return static_cast<int>(c.length);
}

inline void Utf8Scan::Note(char32_t cp, const unsigned char* s, size_t len) {
  uint64_t& word = seen_[cp / 64];
  const uint64_t bit = uint64_t{1} << (cp % 64);
  if (!(word & bit)) {
    word |= bit;
    characters_.append(reinterpret_cast<const char*>(s), len);
  }
  started_ = true;
}

bool Utf8Scan::Feed(const char* bytes, size_t size) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  // First the character the last piece cut short, a byte at a time.
  while (valid_ && carry_size_ > 0 && i < size) {
    carry_[carry_size_++] = s[i++];
    const int taken = TakeCharacter(carry_, carry_size_);
    if (taken < 0) valid_ = false;
    if (taken > 0) carry_size_ = 0;
  }
  while (valid_ && i < size) {
    const size_t run = Ruvo::port::Utf8AsciiRun(s + i, size - i);
    if (run > 0) started_ = true;
    i += run;
    if (i == size) break;
    non_ascii_ = true;
    // Chinese, Japanese and Korean text is mostly three-byte characters from E1 to EC, whose
    // second byte may be any continuation byte: these are taken here, one after another.
    const size_t run_start = i;
    uint64_t* const seen = seen_.data();
    while (size - i >= 3 && s[i] >= 0xE1 && s[i] <= 0xEC && IsContinuation(s[i + 1]) &&
           IsContinuation(s[i + 2])) {
      const char32_t cp =
          char32_t{s[i] & 0x0Fu} << 12 | char32_t{s[i + 1] & 0x3Fu} << 6 | (s[i + 2] & 0x3Fu);
      uint64_t& word = seen[cp / 64];
      const uint64_t bit = uint64_t{1} << (cp % 64);
      if (!(word & bit)) {
        word |= bit;
        characters_.append(reinterpret_cast<const char*>(s + i), 3);
      }
      i += 3;
    }
    if (i != run_start) started_ = true;
    if (i == size || s[i] < 0x80) continue;
    const int taken = TakeCharacter(s + i, size - i);
    if (taken < 0) {
      valid_ = false;
    } else if (taken == 0) {
      carry_size_ = size - i;
      std::memcpy(carry_, s + i, carry_size_);
      i = size;
    } else {
      i += static_cast<size_t>(taken);
    }
  }
  return valid_;
}

void Utf8Scan::Finish() {
  if (carry_size_ > 0) valid_ = false;
  carry_size_ = 0;
}

namespace {

// Whether the n bytes at s are all ASCII; fields are mostly short and ASCII, so this takes a few
// loads that may overlap rather than a loop over the bytes.
bool AllAscii(const unsigned char* s, size_t n) {
  uint64_t bits = 0;
  if (n >= 8) {
    uint64_t word;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, s + i, 8);
      bits |= word;
    }
    std::memcpy(&word, s + n - 8, 8);
    bits |= word;
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    bits = head | tail;
  } else if (n != 0) {
    bits = s[0] | s[n / 2] | s[n - 1];
  }
  return AllAsciiWord(bits);
}

}  // namespace

bool IsValidUtf8(const char* bytes, size_t size) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  if (AllAscii(s, size)) return true;
  size_t i = 0;
  while (i < size) {
    i += Ruvo::port::Utf8AsciiRun(s + i, size - i);
    if (i == size) break;
    const Ruvo::port::Utf8Char c = Ruvo::port::ReadUtf8Char(s + i, size - i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

size_t Utf8CellLength(const char* bytes, size_t size, size_t limit) {
  if (size == 0) return 0;  // an empty field may have no bytes at all
  const void* zero = std::memchr(bytes, 0, std::min(size, limit + 1));
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  if (size <= limit) return size;
  // bytes[limit] is the first byte left out: a continuation byte there means that the character
  // it belongs to started within the cell.
  size_t n = limit;
  while (n > 0 && limit - n < 3 && IsContinuation(static_cast<unsigned char>(bytes[n]))) --n;
  if (IsContinuation(static_cast<unsigned char>(bytes[n]))) return limit;
  return n;
}

}  // namespace Tabvert
