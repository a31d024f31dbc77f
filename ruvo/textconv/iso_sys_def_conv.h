// `CIsoSysDefConv` ("ISOC"), the engine that converts with the C library's multibyte calls under
// the process's current LC_CTYPE locale (ruvo/port/codepage.h). The library never sets that
// locale, so unless the program does, the C library's default ("C") applies. Private to the
// text-conversion module: others reach it through TTextConv::CreateIsoConv.
//
// It never fails: a byte sequence or a character the locale cannot convert becomes "?". Widening
// stops after a null character, which it appends. The conversion state lives on each call's
// stack, so the engine keeps nothing between calls.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {

class CIsoSysDefConv : public TTextConv {
 public:
  constexpr CIsoSysDefConv() noexcept = default;

  // All three give a new engine; the argument is ignored.
  std::unique_ptr<TTextConv> CreateByEnc(const buffer& encoding) const override;
  std::unique_ptr<TTextConv> CreateByCP(int32_t code_page) const override;
  std::unique_ptr<TTextConv> Clone() const override;

  void AppendMBtoWC(wbuffer& out, const buffer& in) override;
  void AppendWCtoMB(buffer& out, const wbuffer& in) override;
};

}  // namespace Ruvo
