#include "app/toolkit_text.h"

#include <string>
#include <string_view>

#include "ruvo/port/text.h"

namespace Tabvert {

namespace {

// The toolkit gives a file's name as the file system holds it: bytes, or wide characters where the
// system names files in UTF-16.
[[maybe_unused]] std::u16string FromSystemName(const wxCharBuffer& bytes) {
  return Ruvo::port::DecodeOsString(std::string_view(bytes.data(), bytes.length()));
}
[[maybe_unused]] std::u16string FromSystemName(const wchar_t* wide) {
  return Ruvo::port::FromWideChars(wide);
}

}  // namespace

Ruvo::wbuffer FromToolkit(const wxString& name) {
  const std::u16string text = FromSystemName(name.fn_str());
  return Ruvo::wbuffer(text.data(), static_cast<uint32_t>(text.size()));
}

wxString ToToolkit(const Ruvo::wbuffer& text) {
  return wxString(Ruvo::port::ToWideChars(text.sv()));
}

}  // namespace Tabvert
