#include "app/text_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Tabvert {

TextPlan TextPlan::For(const TextFacts& facts, std::string_view characters) {
  TextPlan plan;
  if (facts.bom) plan.skip = static_cast<uint32_t>(kUtf8Bom.size());
  if (facts.utf8) {
    if (facts.valid) plan.transcoder = CellTranscoder::ForCharacters(characters);
    plan.utf8 = !plan.transcoder;
  }
  return plan;
}

namespace {

// The bytes of s before the first zero byte, at most limit of them, copied to out, which has
// room for limit bytes and 8 more: how many. ascii tells whether the bytes copied are all
// ASCII. Most fields are short, so a few words that may overlap rather than a call to find the
// zero and one to copy.
inline size_t CopyBeforeZero(const char* s, size_t size, char* out, size_t limit, bool& ascii) {
  const size_t n = size < limit ? size : limit;
  uint64_t bits = 0;
  size_t i = 0;
  if (n >= 8) {
    uint64_t word;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&word, s + i, 8);
      if (HasZeroByte(word)) break;
      bits |= word;
      std::memcpy(out + i, &word, 8);
    }
    if (i == n) {
      ascii = AllAsciiWord(bits);
      return n;
    }
    std::memcpy(&word, s + n - 8, 8);  // the last eight, some of them copied already
    if (i + 8 > n && !HasZeroByte(word)) {
      std::memcpy(out + n - 8, &word, 8);
      ascii = AllAsciiWord(bits | word);
      return n;
    }
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    const uint64_t word = uint64_t{head} | uint64_t{tail} << 32;
    if (!HasZeroByte(word)) {
      std::memcpy(out, &head, 4);
      std::memcpy(out + n - 4, &tail, 4);
      ascii = AllAsciiWord(word);
      return n;
    }
  }
  // A zero byte, or fewer than four bytes: from the first byte not known to be other than zero.
  while (i < n && s[i] != 0) {
    bits |= static_cast<unsigned char>(s[i]);
    out[i] = s[i];
    ++i;
  }
  ascii = AllAsciiWord(bits);
  return i;
}

// CopyBeforeZero for s followed by 16 bytes that may be read, into out with room for limit bytes
// and 16 more: sixteen bytes at a time, whatever the size. ascii tells whether the bytes copied
// are all ASCII.
inline size_t CopyBeforeZeroPadded(const char* s, size_t size, char* out, size_t limit,
                                   bool& ascii) {
  const size_t n = size < limit ? size : limit;
  bool high = false;
  for (size_t i = 0;; i += 16) {
    uint64_t low_word, high_word;
    std::memcpy(&low_word, s + i, 8);
    std::memcpy(&high_word, s + i + 8, 8);
    std::memcpy(out + i, &low_word, 8);
    std::memcpy(out + i + 8, &high_word, 8);
    const size_t zero = FirstMarkedByte(ZeroByteMarks(low_word)) == 8
                            ? 8 + FirstMarkedByte(ZeroByteMarks(high_word))
                            : FirstMarkedByte(ZeroByteMarks(low_word));
    const size_t copied = std::min(zero, n - i);
    const size_t first_high = FirstMarkedByte(low_word & kWordHighBits) == 8
                                  ? 8 + FirstMarkedByte(high_word & kWordHighBits)
                                  : FirstMarkedByte(low_word & kWordHighBits);
    high = high || first_high < copied;
    if (copied < 16 || n - i == 16) {
      ascii = !high;
      return i + copied;
    }
  }
}

// A field's kept bytes as its cell text: copied by copy (one of the two above), and cut between
// characters where the text is UTF-8. valid, when given, tells whether the whole field is valid
// UTF-8, the bytes no cell shows included; the text is UTF-8 then.
template <typename Copy>
size_t KeptCellText(bool utf8, std::string_view field, char* out, size_t limit, bool* valid,
                    Copy copy) {
  bool ascii;
  size_t n = copy(field.data(), field.size(), out, limit, ascii);
  // A field copied whole in ASCII is valid; anything else is looked at again.
  if (valid != nullptr) {
    *valid = (n == field.size() && ascii) || IsValidUtf8(field.data(), field.size());
  }
  // A long UTF-8 field is cut between characters.
  if ((utf8 || valid != nullptr) && n == limit && field.size() > limit) {
    n = Utf8CellLength(field.data(), field.size(), limit);
  }
  return n;
}

}  // namespace

size_t TextPlan::PutCellText(std::string_view field, char* out, size_t limit) const {
  if (transcoder) return transcoder->Put(field, out, limit);
  return KeptCellText(utf8, field, out, limit, nullptr, CopyBeforeZero);
}

size_t TextPlan::PutCheckedCellText(std::string_view field, char* out, size_t limit,
                                    bool& valid) const {
  return KeptCellText(utf8, field, out, limit, &valid, CopyBeforeZero);
}

size_t TextPlan::PutCellTextPadded(std::string_view field, char* out, size_t limit) const {
  if (transcoder) return transcoder->PutPadded(field, out, limit);
  if constexpr (!kLittleEndianWords) return PutCellText(field, out, limit);
  return KeptCellText(utf8, field, out, limit, nullptr, CopyBeforeZeroPadded);
}

size_t TextPlan::PutCheckedCellTextPadded(std::string_view field, char* out, size_t limit,
                                          bool& valid) const {
  if constexpr (!kLittleEndianWords) return PutCheckedCellText(field, out, limit, valid);
  return KeptCellText(utf8, field, out, limit, &valid, CopyBeforeZeroPadded);
}

}  // namespace Tabvert
