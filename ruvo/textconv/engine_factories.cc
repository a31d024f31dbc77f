#include "ruvo/textconv/engine_factories.h"

namespace Ruvo::IMPL {

// Not built yet: no engine of this kind.
std::unique_ptr<TTextConv> NewOSEngine(int32_t) { return nullptr; }

// The engines loaded at run time are not built yet: no engine of their kinds, as when their
// library cannot be loaded.
std::unique_ptr<TTextConv> NewLibIConvEngine(const buffer&) { return nullptr; }

std::unique_ptr<TTextConv> NewLibIcuEngine(const buffer&) { return nullptr; }

}  // namespace Ruvo::IMPL
