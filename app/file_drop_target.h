// The main window's drop target: converts every dropped file in order, opens each result, and
// reports each failing file in a message box of its own.
#pragma once

#include <wx/dnd.h>

class CMyFileDropTarget : public wxFileDropTarget {
 public:
  ~CMyFileDropTarget() override;
  // Returns true in every case, also when every file failed.
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;
};
