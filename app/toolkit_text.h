// Text between the window toolkit and the library: dropped names in, messages and names out.
#pragma once

#include <wx/string.h>

#include "ruvo/core/buffer.h"

namespace Tabvert {

// A dropped name as the library's text, decoded the way the library decodes every name, so the
// file opened is the file dropped.
Ruvo::wbuffer FromToolkit(const wxString& name);

// The library's UTF-16 text for the toolkit; a unit that is not part of a valid pair (a byte of a
// name that is not UTF-8) shows as the replacement character.
wxString ToToolkit(const Ruvo::wbuffer& text);

}  // namespace Tabvert
