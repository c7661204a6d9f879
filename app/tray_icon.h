#pragma once
// The program's only permanent presence: its icon in the notification area and the menu behind it.
#include <functional>
#include <string>

#include <wx/taskbar.h>

namespace ovik::pcsign {

class MyTaskBarIcon : public wxTaskBarIcon {
  public:
    MyTaskBarIcon();

    // A fresh menu each time, so that enabling and checks reflect the moment of opening. The
    // toolkit shows and deletes it.
    wxMenu* CreatePopupMenu() override;

    bool isIdle() const { return idle_; }
    // How "Open log folder" opens a folder (the desktop's file manager unless replaced).
    void setFolderOpener(std::function<bool(const std::string&)> opener) {
        openFolder_ = std::move(opener);
    }

  private:
    void OnRetrieve(wxCommandEvent& event);
    void OnAccount(wxCommandEvent& event);
    void OnLanguage(wxCommandEvent& event);
    void OnLogLevel(wxCommandEvent& event);
    void OnOpenLogFolder(wxCommandEvent& event);
    void OnStandardCommand(wxCommandEvent& event);
    void OnIdleFlag(wxCommandEvent& event);

    bool idle_ = true;
    std::function<bool(const std::string&)> openFolder_;
};

}  // namespace ovik::pcsign
