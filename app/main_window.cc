#include "app/main_window.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/file_drop_target.h"

wxIMPLEMENT_ABSTRACT_CLASS(CTabvert, wxFrame);

wxBEGIN_EVENT_TABLE(CTabvert, wxFrame)
wxEND_EVENT_TABLE()

namespace {
constexpr wxWindowID kPanelId = 10001;
constexpr wxWindowID kInstructionId = 5105;
}  // namespace

CTabvert::CTabvert(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, "frame") {
  auto* panel = new wxPanel(this, kPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                            "panel");
  // The vertical sizer spans the width and is only as tall as the text, centred vertically, so
  // the instruction stays in the middle at every window size.
  auto* across = new wxBoxSizer(wxHORIZONTAL);
  panel->SetSizer(across);
  auto* down = new wxBoxSizer(wxVERTICAL);
  across->Add(down, 1, wxALIGN_CENTER_VERTICAL, 0);
  auto* text = new wxStaticText(panel, kInstructionId,
                                wxGetTranslation(wxString::FromUTF8("将需要转换的csv文件拖放到此窗口。")),
                                wxDefaultPosition, wxDefaultSize, 0, "staticText");
  down->Add(text, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  SetDropTarget(new CMyFileDropTarget);
}
