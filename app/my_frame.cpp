/*
 * Builds the hidden frame with a never-shown About button and creates the tray icon it owns. Idle
 * and busy commands are passed on to that icon as queued events, and the destructor removes the
 * icon before deleting it.
 */
#include "app/my_frame.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "app/app_events.h"
#include "app/tray_icon.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {

MyFrame::MyFrame()
    : wxFrame(nullptr, wxID_ANY, "Minimal wxWidgets App", wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, "frame") {
    SetIcons(LoadIconBundle("sample"));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxButton(this, kFrameAboutButton, "About..."));
    SetSizer(sizer);

    trayIcon_ = new MyTaskBarIcon();
    trayIcon_->SetIcon(appIcon(), "scrivo");

    Bind(wxEVT_MENU, &MyFrame::OnForwardToTray, this, kCmdIdle);
    Bind(wxEVT_MENU, &MyFrame::OnForwardToTray, this, kCmdBusy);
}

MyFrame::~MyFrame() {
    trayIcon_->RemoveIcon();
    delete trayIcon_;
}

void MyFrame::OnForwardToTray(wxCommandEvent& event) {
    // A fresh event is queued because wxQueueEvent takes ownership of it.
    wxQueueEvent(trayIcon_, new wxCommandEvent(wxEVT_MENU, event.GetId()));
}

}  // namespace ovik::pcsign
