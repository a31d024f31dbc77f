#include "ruvo/textconv/os_text_conv.h"

#include <climits>

#include "ruvo/core/exceptions.h"
#include "ruvo/port/codepage.h"
#include "ruvo/port/error.h"

namespace Ruvo {
namespace {

constexpr int32_t kGbk = 936;
constexpr int32_t kGb2312 = 20936;
constexpr int32_t kGb18030 = 54936;

uint32_t Unsigned(int32_t code_page) { return static_cast<uint32_t>(code_page); }

// The code page that stands in for one the system lacks, or 0 when none does.
int32_t StandIn(int32_t code_page) {
  // The pages form a chain that ends, 20936 to 936 to 54936 to 0, so the loops that follow it try
  // at most three pages.
  if (code_page == kGbk) return kGb18030;
  if (code_page == kGb2312) return kGbk;
  return 0;
}

[[noreturn]] void ThrowConversionFailure(const char16_t* head, int32_t code_page,
                                         uint32_t error) {
  wbuffer text(head);
  text.append(u"  code page    = ");
  // Printed as the system sees it: -1 appears as 4294967295.
  text.append_number(Unsigned(code_page));
  text.append(u"\n");
  AppendSysErrorLines(text, u"  sys err num  = ", u"  sys err desc = ", error);
  throw ostxtconvExp(4, text);
}

// Both directions in one shape: ask the system for the size of the result, grow the output once
// and convert into the room after its text. Returns 0 with the last error set when the system
// refuses; the output is then as it was. An input too long for the system's sizes is refused
// here, as an invalid parameter but not one that a stand-in code page could mend.
template <class Out, class In, class Convert>
int ConvertAppending(Out& out, const In& in, Convert convert, const char16_t* failure_head,
                     int32_t code_page) {
  if (in.length() > static_cast<uint32_t>(INT_MAX)) {
    ThrowConversionFailure(failure_head, code_page, port::kErrorInvalidParameter);
  }
  const int size = static_cast<int>(in.length());
  const int needed = convert(in.data(), size, nullptr, 0);
  if (needed <= 0) return 0;
  // Summed in 64 bits so that it cannot wrap before the check; the 1 is for the terminator.
  const uint64_t room = uint64_t{out.length()} + static_cast<uint64_t>(needed) + 1;
  if (room > Out::view_capacity) IMPL::throw_alloc_failure();
  out.reserve(static_cast<uint32_t>(room));
  // The address is taken after reserve, which may have moved the text.
  const int written = convert(in.data(), size, out.data() + out.length(), needed);
  if (written > 0) out.set_length(out.length() + static_cast<uint32_t>(written));
  return written;
}

}  // namespace

COSTextConv::COSTextConv(int32_t code_page) : code_page_(code_page) { __ValidCodepage(buffer()); }

COSTextConv::COSTextConv(const buffer& encoding) : code_page_(EncToCP(encoding)) {
  __ValidCodepage(encoding);
}

std::unique_ptr<TTextConv> COSTextConv::CreateByEnc(const buffer& encoding) const {
  return std::make_unique<COSTextConv>(encoding);
}

std::unique_ptr<TTextConv> COSTextConv::CreateByCP(int32_t code_page) const {
  return std::make_unique<COSTextConv>(code_page);
}

std::unique_ptr<TTextConv> COSTextConv::Clone() const {
  return std::make_unique<COSTextConv>(code_page_);
}

void COSTextConv::__ValidCodepage(const buffer& encoding) {
  // The page is overwritten at each step, so the failure names the last one tried: 20936 with
  // nothing in the chain accepted is reported as 54936.
  while (!port::IsValidCodePage(Unsigned(code_page_))) {
    const int32_t stand_in = StandIn(code_page_);
    if (stand_in == 0) {
      wbuffer text(u"COSTextConv::__ValidCodepage - invalid codepage or not installed\n"
                   u"  code page     = ");
      text.append_number(Unsigned(code_page_));
      if (!encoding.empty()) {
        text.append(u"\n  from encoding = ");
        append_widened(text, encoding);
      }
      throw ostxtconvExp(3, text);
    }
    code_page_ = stand_in;
  }
}

bool COSTextConv::__Substitute() noexcept {
  // Judges the conversion just refused, so no call that could change the last error may come
  // between the two.
  if (port::LastErrorNumber() != port::kErrorInvalidParameter) return false;
  const int32_t stand_in = StandIn(code_page_);
  if (stand_in == 0) return false;
  code_page_ = stand_in;
  return true;
}

void COSTextConv::AppendMBtoWC(wbuffer& out, const buffer& in) {
  if (in.empty()) return;
  static constexpr const char16_t* kFailure =
      u"COSTextConv::AppendMBtoWC - failed converting multibyte string to unicode one\n";
  for (;;) {
    const auto convert = [this](const char* input, int size, char16_t* output, int room) {
      // With flags 0, malformed bytes are replaced and do not make the call fail.
      return port::MultiByteToWideChar(Unsigned(code_page_), 0, input, size, output, room);
    };
    if (ConvertAppending(out, in, convert, kFailure, code_page_) != 0) return;
    if (!__Substitute()) ThrowConversionFailure(kFailure, code_page_, port::LastErrorNumber());
  }
}

void COSTextConv::AppendWCtoMB(buffer& out, const wbuffer& in) {
  if (in.empty()) return;
  static constexpr const char16_t* kFailure =
      u"COSTextConv::AppendWCtoMB - failed converting unicode string to multibyte one\n";
  for (;;) {
    const auto convert = [this](const char16_t* input, int size, char* output, int room) {
      // The two nulls leave the choice of the default character to the system; for UTF-8, Windows
      // requires both to be null.
      return port::WideCharToMultiByte(Unsigned(code_page_), 0, input, size, output, room,
                                       nullptr, nullptr);
    };
    if (ConvertAppending(out, in, convert, kFailure, code_page_) != 0) return;
    if (!__Substitute()) ThrowConversionFailure(kFailure, code_page_, port::LastErrorNumber());
  }
}

}  // namespace Ruvo
