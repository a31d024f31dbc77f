// `COSTextConv` ("MSW"), the engine that converts with the operating system's code-page services
// (ruvo/port/codepage.h). It is the library's usual engine for both system text (the ANSI code
// page) and UTF-8 (code page 65001).
//
// Where the system lacks a Chinese code page, another stands in: 936 (GBK) is replaced by 54936
// (GB18030), and 20936 (GB2312) by 936, when the constructor finds the page not valid or a
// conversion is refused as an invalid parameter. The replacement stays with the engine, so one
// engine must not convert on two threads at once.
//
// Failures throw ostxtconvExp: code 3 when no code page is accepted, 4 when a conversion fails
// (an input longer than the system's sizes allow among them; that takes no stand-in).
// Characters a code page cannot hold become its default character; that is no failure. A failed
// conversion leaves the output as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "ruvo/core/buffer.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {

class COSTextConv : public TTextConv {
 public:
  explicit COSTextConv(int32_t code_page);
  // The code page of the name (TTextConv::EncToCP, whose tconvExp passes through).
  explicit COSTextConv(const buffer& encoding);

  std::unique_ptr<TTextConv> CreateByEnc(const buffer& encoding) const override;
  std::unique_ptr<TTextConv> CreateByCP(int32_t code_page) const override;
  // A new engine for this engine's current code page.
  std::unique_ptr<TTextConv> Clone() const override;

  void AppendMBtoWC(wbuffer& out, const buffer& in) override;
  void AppendWCtoMB(buffer& out, const wbuffer& in) override;

  // The code page the engine converts with.
  int32_t CodePage() const noexcept { return code_page_; }

 private:
  // Replaces the code page until the system accepts one, or throws code 3; the encoding name,
  // when not empty, goes into the failure's text.
  void __ValidCodepage(const buffer& encoding);
  // After a conversion refused as an invalid parameter: whether a stand-in code page was taken.
  bool __Substitute() noexcept;

  int32_t code_page_;
};

}  // namespace Ruvo
