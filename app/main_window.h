// The program's one window: a small frame kept above other windows that shows the instruction
// text centred in its client area and carries the drop target that converts dropped files.
// Created by TabvertApp at start-up.
#pragma once

#include <wx/frame.h>

// The maker's web address shown at the end of the window title.
inline constexpr const char* kTabvertWebAddress = "https://tabvert.example.org/";

class CTabvert : public wxFrame {
 public:
  CTabvert(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
           const wxSize& size, long style);

 private:
  wxDECLARE_CLASS(CTabvert);
  wxDECLARE_EVENT_TABLE();
};
