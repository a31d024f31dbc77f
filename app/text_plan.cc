#include "app/text_plan.h"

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
// room for limit bytes and 8 more: how many. seen gets the bits of the bytes copied (all ASCII
// when no high bit is among them). Most fields are short, so a few words that may overlap
// rather than a call to find the zero and one to copy.
inline size_t CopyBeforeZero(const char* s, size_t size, char* out, size_t limit, uint64_t& seen) {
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
      seen = bits;
      return n;
    }
    std::memcpy(&word, s + n - 8, 8);  // the last eight, some of them copied already
    if (i + 8 > n && !HasZeroByte(word)) {
      std::memcpy(out + n - 8, &word, 8);
      seen = bits | word;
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
      seen = word;
      return n;
    }
  }
  // A zero byte, or fewer than four bytes: from the first byte not known to be other than zero.
  while (i < n && s[i] != 0) {
    bits |= static_cast<unsigned char>(s[i]);
    out[i] = s[i];
    ++i;
  }
  seen = bits;
  return i;
}

}  // namespace

size_t TextPlan::PutCellText(std::string_view field, char* out, size_t limit) const {
  if (transcoder) return transcoder->Put(field, out, limit);
  uint64_t seen;
  size_t n = CopyBeforeZero(field.data(), field.size(), out, limit, seen);
  // A long UTF-8 field is cut between characters.
  if (utf8 && n == limit && field.size() > limit) {
    n = Utf8CellLength(field.data(), field.size(), limit);
  }
  return n;
}

size_t TextPlan::PutCheckedCellText(std::string_view field, char* out, size_t limit,
                                    bool& valid) const {
  uint64_t seen;
  size_t n = CopyBeforeZero(field.data(), field.size(), out, limit, seen);
  // A field copied whole in ASCII is valid; anything else is looked at again.
  valid = (n == field.size() && AllAsciiWord(seen)) || IsValidUtf8(field.data(), field.size());
  if (n == limit && field.size() > limit) n = Utf8CellLength(field.data(), field.size(), limit);
  return n;
}

}  // namespace Tabvert
