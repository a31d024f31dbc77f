#include "app/main_window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/conversion.h"
#include "app/conversion_worker.h"
#include "app/file_drop_target.h"
#include "app/toolkit_text.h"

wxIMPLEMENT_ABSTRACT_CLASS(CTabvert, wxFrame);

wxBEGIN_EVENT_TABLE(CTabvert, wxFrame)
wxEND_EVENT_TABLE()

namespace {
constexpr wxWindowID kPanelId = 10001;
constexpr wxWindowID kInstructionId = 5105;
constexpr wxWindowID kStatusId = 5106;
constexpr wxWindowID kGaugeId = 5107;
// Steps of the bar: finer than its pixels.
constexpr int kGaugeRange = 1000;
}  // namespace

CTabvert::CTabvert(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, "frame") {
  auto* panel = new wxPanel(this, kPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                            "panel");
  // The instruction sits between two stretches that share the height alike: one above it, and
  // one below that holds the status line and bar of the work, and the one above is kept as tall
  // as they are, so the instruction stays in the middle at every window size, working or not.
  auto* down = new wxBoxSizer(wxVERTICAL);
  panel->SetSizer(down);
  balance_ = down->Add(0, 0, 1);
  auto* text = new wxStaticText(panel, kInstructionId,
                                wxGetTranslation(wxString::FromUTF8("将需要转换的csv文件拖放到此窗口。")),
                                wxDefaultPosition, wxDefaultSize, 0, "staticText");
  down->Add(text, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
  auto* below = new wxBoxSizer(wxVERTICAL);
  down->Add(below, 1, wxEXPAND);
  // A long name is cut in its middle, so that its start and its extension show.
  // Made with a line of text, so that it keeps the height of one.
  status_ = new wxStaticText(panel, kStatusId, wxString::FromUTF8("正在转换"), wxDefaultPosition,
                             wxDefaultSize,
                             wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE,
                             "status");
  status_->SetLabelText(wxString());
  below->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  gauge_ = new wxGauge(panel, kGaugeId, kGaugeRange, wxDefaultPosition, wxDefaultSize,
                       wxGA_HORIZONTAL, wxDefaultValidator, "progress");
  below->Add(gauge_, 0, wxEXPAND | wxALL, 10);
  // Keeps the stretch below shown, and so sharing the height, while the line and bar are hidden.
  below->Add(0, 0, 1);
  status_->Hide();
  gauge_->Hide();

  worker_ = std::make_unique<Tabvert::ConversionWorker>([this] { CallAfter(&CTabvert::ShowNews); });
  SetDropTarget(new CMyFileDropTarget([this](std::vector<Ruvo::wbuffer> inputs) {
    if (worker_) worker_->Add(std::move(inputs));
  }));
  Bind(wxEVT_CLOSE_WINDOW, &CTabvert::OnClose, this);
}

CTabvert::~CTabvert() = default;

void CTabvert::ShowNews() {
  if (!worker_) return;  // closing
  Tabvert::WorkerNews news = worker_->Take();
  const bool working = news.files != 0;
  if (working) {
    const wxString line =
        wxString::Format(wxString::FromUTF8("正在转换 %u/%u："), news.file, news.files) +
        Tabvert::ToToolkit(news.name);
    if (status_->GetLabelText() != line) status_->SetLabelText(line);
    const Tabvert::ReadProgress& read = news.read;
    if (read.size > 0) {
      const uint64_t size = static_cast<uint64_t>(read.size);
      gauge_->SetValue(static_cast<int>(std::min(read.bytes, size) * kGaugeRange / size));
    } else if (read.bytes > 0) {
      gauge_->Pulse();  // a file whose size does not tell its bytes
    } else {
      gauge_->SetValue(0);
    }
  }
  if (working != status_->IsShown()) {
    // A hidden line keeps no text, so that nothing reading the window's controls finds an old one.
    if (!working) status_->SetLabelText(wxString());
    status_->Show(working);
    gauge_->Show(working);
    balance_->SetMinSize(0, working ? status_->GetContainingSizer()->GetMinSize().GetHeight() : 0);
    status_->GetParent()->Layout();
  }
  for (const Ruvo::wbuffer& failure : news.failures) {
    boxes_.push_back(Tabvert::ToToolkit(Tabvert::BoxText(failure)));
  }
  ShowBoxes();
}

void CTabvert::ShowBoxes() {
  if (showing_box_) return;
  showing_box_ = true;
  while (!boxes_.empty()) {
    const wxString text = std::move(boxes_.front());
    boxes_.pop_front();
    wxMessageBox(text, wxString::FromUTF8("错误"), wxOK | wxCENTRE, nullptr, -1, -1);
  }
  showing_box_ = false;
}

void CTabvert::OnClose(wxCloseEvent& event) {
  // A box is answered first: it runs in this window's call of ShowBoxes, which must not return
  // into a window that is gone. (The window takes no input while its box is open anyway.)
  if (showing_box_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  worker_.reset();
  boxes_.clear();
  event.Skip();  // the frame's own handling destroys it
}
