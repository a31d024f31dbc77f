// Where the facade (TTextConv::CreateEngine) constructs the engine kinds that are made from a code
// page or an encoding name: one function per kind. A function passes on whatever the engine's
// constructor throws; null means this build of the library has no engine of that kind.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo::IMPL {

// "MSW": the operating system's code-page conversion.
std::unique_ptr<TTextConv> NewOSEngine(int32_t code_page);

// "ICONV": libiconv loaded at run time.
std::unique_ptr<TTextConv> NewLibIConvEngine(const buffer& encoding);

// "ICU": ICU's converters loaded at run time.
std::unique_ptr<TTextConv> NewLibIcuEngine(const buffer& encoding);

}  // namespace Ruvo::IMPL
