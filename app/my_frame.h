#pragma once
// The hidden frame: never shown, it owns the tray icon and parents the dialogs.
#include <wx/frame.h>

namespace ovik::pcsign {

class MyTaskBarIcon;

class MyFrame : public wxFrame {
  public:
    MyFrame();
    ~MyFrame() override;

    MyTaskBarIcon* trayIcon() const { return trayIcon_; }

  private:
    // 6001 and 6002 go on to the tray icon, queued.
    void OnForwardToTray(wxCommandEvent& event);

    MyTaskBarIcon* trayIcon_ = nullptr;
};

}  // namespace ovik::pcsign
