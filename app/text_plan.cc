#include "app/text_plan.h"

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

std::string_view TextPlan::CellText(std::string_view field, std::string& scratch,
                                    size_t limit) const {
  if (transcoder) return transcoder->Cell(field, scratch, limit);
  if (utf8) return field.substr(0, Utf8CellLength(field.data(), field.size(), limit));
  return field;
}

}  // namespace Tabvert
