// The application object: creates and shows the main window at start-up. The command line is
// not looked at and nothing is saved between runs.
#pragma once

#include <wx/app.h>

class TabvertApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

 private:
  wxDECLARE_CLASS(TabvertApp);
  wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(TabvertApp);
