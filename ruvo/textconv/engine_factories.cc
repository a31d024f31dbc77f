#include "ruvo/textconv/engine_factories.h"

#include "ruvo/textconv/lib_icu_conv.h"
#include "ruvo/textconv/lib_iconv_conv.h"

namespace Ruvo::IMPL {

// Not built yet: no engine of this kind.
std::unique_ptr<TTextConv> NewOSEngine(int32_t) { return nullptr; }

std::unique_ptr<TTextConv> NewLibIConvEngine(const buffer& encoding) {
  return std::make_unique<CTextLibIConv>(encoding);
}

std::unique_ptr<TTextConv> NewLibIcuEngine(const buffer& encoding) {
  return std::make_unique<CTextLibIcu>(encoding);
}

}  // namespace Ruvo::IMPL
