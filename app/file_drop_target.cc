/*
 * Turns each name of a drop into the library's text and passes the whole drop to convert_ in one
 * call.
 */
#include "app/file_drop_target.h"

#include <utility>

#include "app/toolkit_text.h"

CMyFileDropTarget::CMyFileDropTarget(Converter convert) : convert_(std::move(convert)) {}

CMyFileDropTarget::~CMyFileDropTarget() = default;

bool CMyFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
  std::vector<Ruvo::wbuffer> inputs;
  for (const wxString& name : filenames) inputs.push_back(Tabvert::FromToolkit(name));
  convert_(std::move(inputs));
  return true;
}
