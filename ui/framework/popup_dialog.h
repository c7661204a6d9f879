#pragma once
// The base of every dialog: pops up over the signing tool that asked, stays on top only briefly,
// hosts a scrolled content panel, and can be closed from any thread.
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <cstdint>

namespace ovik::pcsign {

// The modal result of a dialog that the program closed through RequestClose.
inline constexpr int kRequestedCloseResult = wxID_MORE;  // 5109

class PopupDialog : public wxDialog {
  public:
    // `caller` is the native window of the signing tool the dialog is shown for, or 0. The size is
    // in DIP. `parent` must not be null: the dialog is closed together with it.
    PopupDialog(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                const wxString& title);
    ~PopupDialog() override;

    // Ends the modal loop with kRequestedCloseResult; callable from any thread.
    void RequestClose();
    // Shrinks and moves the dialog into the work area of its display.
    void FitToDisplay();
    // The control that has the keyboard focus when the dialog shows (while it is enabled): the
    // first one a user acts on. Without one the first text entry, if any, has it.
    void SetInitialFocus(wxWindow* control) { initialFocus_ = control; }

    wxScrolledWindow* GetContentPanel() const { return panel_; }
    std::uint64_t GetCallerWindow() const { return caller_; }

  protected:
    wxScrolledWindow* panel_ = nullptr;

  private:
    void OnShowChanged(wxShowEvent& event);
    void OnActivate(wxActivateEvent& event);
    void focusInitialControl();
    void OnStayOnTopTimer(wxTimerEvent& event);
    void OnCloseRequested(wxThreadEvent& event);

    wxTimer stayOnTopTimer_;
    std::uint64_t caller_;
    wxWindow* initialFocus_ = nullptr;  // a descendant, destroyed with the dialog
    bool initialFocusPending_ = false;  // shown, not yet active
};

}  // namespace ovik::pcsign
