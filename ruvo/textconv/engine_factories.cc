/*
 * Each function builds its engine on the heap and hands it over as a TTextConv, so callers depend
 * on none of the engine headers included here.
 */
#include "ruvo/textconv/engine_factories.h"

#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"
#include "ruvo/textconv/os_text_conv.h"

namespace Ruvo::IMPL {

std::unique_ptr<TTextConv> NewOSEngine(int32_t code_page) {
  return std::make_unique<COSTextConv>(code_page);
}

std::unique_ptr<TTextConv> NewLibIConvEngine(const buffer& encoding) {
  return std::make_unique<CTextLibIConv>(encoding);
}

std::unique_ptr<TTextConv> NewLibIcuEngine(const buffer& encoding) {
  return std::make_unique<CTextLibIcu>(encoding);
}

}  // namespace Ruvo::IMPL
