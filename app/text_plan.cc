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

// The bytes of s before the first zero byte, at most limit of them, copied to out: how many. Most
// fields are short, so a word at a time rather than a call to find the zero and one to copy.
size_t CopyBeforeZero(const char* s, size_t size, char* out, size_t limit) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const size_t n = size < limit ? size : limit;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, s + i, 8);
    if ((word - kOnes) & ~word & kHighs) break;  // a zero byte among them
    std::memcpy(out + i, &word, 8);
  }
  while (i < n && s[i] != 0) {
    out[i] = s[i];
    ++i;
  }
  return i;
}

}  // namespace

size_t TextPlan::PutCellText(std::string_view field, char* out, size_t limit) const {
  if (transcoder) return transcoder->Put(field, out, limit);
  size_t n = CopyBeforeZero(field.data(), field.size(), out, limit);
  // A long UTF-8 field is cut between characters.
  if (utf8 && n == limit && field.size() > limit) {
    n = Utf8CellLength(field.data(), field.size(), limit);
  }
  return n;
}

}  // namespace Tabvert
