#include "app/file_drop_target.h"

#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/conversion.h"
#include "ruvo/port/text.h"

namespace {

// The toolkit gives a file's name as the file system holds it: bytes, or wide characters where the
// system names files in UTF-16.
[[maybe_unused]] std::u16string FromSystemName(const wxCharBuffer& bytes) {
  return Ruvo::port::DecodeOsString(std::string_view(bytes.data(), bytes.length()));
}
[[maybe_unused]] std::u16string FromSystemName(const wchar_t* wide) {
  return Ruvo::port::FromWideChars(wide);
}

// A dropped name as the library's text, decoded the way the library decodes every name, so the
// file opened is the file dropped.
Ruvo::wbuffer FromToolkit(const wxString& name) {
  const std::u16string text = FromSystemName(name.fn_str());
  return Ruvo::wbuffer(text.data(), static_cast<uint32_t>(text.size()));
}

// The library's UTF-16 text for the toolkit; a unit that is not part of a valid pair (a byte of a
// name that is not UTF-8) shows as the replacement character.
wxString ToToolkit(const Ruvo::wbuffer& text) {
  return wxString(Ruvo::port::ToWideChars(text.sv()));
}

}  // namespace

CMyFileDropTarget::~CMyFileDropTarget() = default;

bool CMyFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
  std::vector<Ruvo::wbuffer> inputs;
  for (const wxString& name : filenames) inputs.push_back(FromToolkit(name));
  const Tabvert::RunInputs run(inputs);
  for (const Ruvo::wbuffer& input : inputs) {
    Ruvo::wbuffer message;
    std::optional<Ruvo::wbuffer> output;
    {
      wxBusyCursor busy;
      output = Tabvert::TryConvertFile(input, run, message);
    }
    if (output) {
      Tabvert::OpenResult(*output);
    } else {
      wxMessageBox(ToToolkit(Tabvert::BoxText(message)), wxString::FromUTF8("错误"),
                   wxOK | wxCENTRE, nullptr, -1, -1);
    }
  }
  return true;
}
