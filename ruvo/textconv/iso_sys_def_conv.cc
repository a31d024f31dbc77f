/*
 * Converts one character at a time through the port layer's multibyte calls, appending to what the
 * output already holds. Both directions walk a position over the input and advance it on each
 * turn, by what the call took or by one after a refusal, so the loops end.
 */
#include "ruvo/textconv/iso_sys_def_conv.h"

#include "ruvo/port/codepage.h"

namespace Ruvo {

std::unique_ptr<TTextConv> CIsoSysDefConv::CreateByEnc(const buffer&) const {
  return std::make_unique<CIsoSysDefConv>();
}

std::unique_ptr<TTextConv> CIsoSysDefConv::CreateByCP(int32_t) const {
  return std::make_unique<CIsoSysDefConv>();
}

std::unique_ptr<TTextConv> CIsoSysDefConv::Clone() const {
  return std::make_unique<CIsoSysDefConv>();
}

void CIsoSysDefConv::AppendMBtoWC(wbuffer& out, const buffer& in) {
  port::MbState state;
  out.reserve(out.length() + in.length() / 2 + 1);
  const char* const input = in.data();
  const size_t size = in.length();
  for (size_t position = 0; position < size;) {
    port::Utf16Char c;
    const ptrdiff_t taken = port::MbCharToUtf16(c, input + position, size - position, state);
    if (taken > 0) {
      out.append(c.units, static_cast<uint32_t>(c.size));
      position += static_cast<size_t>(taken);
    } else if (taken < 0) {
      out.push_back(u'?');
      ++position;
    } else {
      out.push_back(u'\0');
      return;
    }
  }
}

void CIsoSysDefConv::AppendWCtoMB(buffer& out, const wbuffer& in) {
  port::MbState state;
  out.reserve(out.length() + in.length() / 2 + 1);
  const std::u16string_view text = in.sv();
  for (size_t position = 0; position < text.size();) {
    char bytes[port::kMbMaxLength];
    size_t units = 0;
    const ptrdiff_t written = port::Utf16CharToMb(bytes, text.substr(position), units, state);
    if (written > 0) {
      out.append(bytes, static_cast<uint32_t>(written));
    } else {
      out.push_back('?');
    }
    // A call that reports no units still moves on by one, or the loop would never end.
    position += units > 0 ? units : 1;
  }
}

}  // namespace Ruvo
