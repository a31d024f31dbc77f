// The program's one window: a small frame kept above other windows that shows the instruction
// text centred in its client area and carries the drop target. Dropped files are converted on a
// worker thread (ConversionWorker) while the window shows which file of the drop is being
// converted and a bar of how far it has been read, and reports each failing file in a message box
// of its own, in order. Created by TabvertApp at start-up.
#pragma once

#include <deque>
#include <memory>

#include <wx/frame.h>

class wxGauge;
class wxSizerItem;
class wxStaticText;

namespace Tabvert {
class ConversionWorker;
}

// The maker's web address shown at the end of the window title.
inline constexpr const char* kTabvertWebAddress = "https://tabvert.example.org/";

class CTabvert : public wxFrame {
 public:
  CTabvert(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
           const wxSize& size, long style);
  ~CTabvert() override;

 private:
  // Shows what the worker has to tell: the file being converted, or nothing once the drops are
  // done, and the failures' boxes.
  void ShowNews();
  // Shows the queued boxes one after another. A box is modal: failures told meanwhile are queued
  // behind it, and the box open shows them after it.
  void ShowBoxes();
  // Closing waits for the file being converted to be abandoned (or its complete sheet saved);
  // it waits for an open box to be answered first.
  void OnClose(wxCloseEvent& event);

  std::unique_ptr<Tabvert::ConversionWorker> worker_;
  wxStaticText* status_ = nullptr;
  wxGauge* gauge_ = nullptr;
  // As tall as the status line and bar while they show, so that the instruction stays centred.
  wxSizerItem* balance_ = nullptr;
  std::deque<wxString> boxes_;
  bool showing_box_ = false;

  wxDECLARE_CLASS(CTabvert);
  wxDECLARE_EVENT_TABLE();
};
