#include "ruvo/textconv/engine_factories.h"

#include "ruvo/textconv/os_text_conv.h"

namespace Ruvo::IMPL {

std::unique_ptr<TTextConv> NewOSEngine(int32_t code_page) {
  return std::make_unique<COSTextConv>(code_page);
}

// The engines loaded at run time are not built yet: no engine of their kinds, as when their
// library cannot be loaded.
std::unique_ptr<TTextConv> NewLibIConvEngine(const buffer&) { return nullptr; }

std::unique_ptr<TTextConv> NewLibIcuEngine(const buffer&) { return nullptr; }

}  // namespace Ruvo::IMPL
