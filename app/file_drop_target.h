// The main window's drop target: hands the names of each drop, in the order the toolkit gives
// them, to the window's converter, and returns at once, so that the drop is answered while the
// files are converted.
#pragma once

#include <functional>
#include <vector>

#include <wx/dnd.h>

#include "ruvo/core/buffer.h"

class CMyFileDropTarget : public wxFileDropTarget {
 public:
  using Converter = std::function<void(std::vector<Ruvo::wbuffer> inputs)>;

  explicit CMyFileDropTarget(Converter convert);
  ~CMyFileDropTarget() override;
  // Returns true in every case: what becomes of each file is the converter's to tell.
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

 private:
  Converter convert_;
};
