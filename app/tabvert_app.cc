#include "app/tabvert_app.h"

#include "app/main_window.h"
#include "ruvo/fatal/fatal_handlers.h"

wxIMPLEMENT_ABSTRACT_CLASS(TabvertApp, wxApp);

wxBEGIN_EVENT_TABLE(TabvertApp, wxApp)
wxEND_EVENT_TABLE()

wxIMPLEMENT_APP(TabvertApp);

namespace {
constexpr wxWindowID kMainWindowId = 10000;

// A crash ends the program at once with exit code -1 (0xFFFFFFFF on Windows), through the
// library's last-resort handlers, installed before the program's own start-up code runs.
const bool g_fatal_handlers = (Ruvo::InstallFatalHandlers(), true);
}  // namespace

bool TabvertApp::OnInit() {
  // wxApp::OnInit would parse the command line; file names given there are deliberately ignored.
  const wxString title = wxGetTranslation(wxString("Tabvert - ") + kTabvertWebAddress);
  auto* frame = new CTabvert(nullptr, kMainWindowId, title, wxPoint(50, 50), wxSize(400, 300),
                             wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX |
                                 wxRESIZE_BORDER | wxSTAY_ON_TOP);
  SetTopWindow(frame);
  frame->Show(true);
  frame->Raise();
  return true;
}

int TabvertApp::OnExit() { return wxApp::OnExit(); }
