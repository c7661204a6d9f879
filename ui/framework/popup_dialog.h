#pragma once
// The base of every dialog: pops up over the signing tool that asked, stays on top only briefly,
// hosts a scrolled content panel, can be closed from any thread, and turns card events into hooks
// on the GUI thread.
#include <wx/dialog.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>

#include "card/card_observer.h"

namespace ovik::pcsign {

// The modal result of a dialog that the program closed through RequestClose.
inline constexpr int kRequestedCloseResult = wxID_MORE;  // 5109

class PopupDialog : public wxDialog, public CardObserver {
  public:
    // `caller` is the native window of the signing tool the dialog is shown for, or 0. The size is
    // in DIP. `parent` must not be null: the dialog is closed together with it.
    PopupDialog(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                const wxString& title);
    ~PopupDialog() override;

    // Runs the modal loop, then leaves the card monitor's observers.
    int ShowModal() override;
    // Ends the modal loop with kRequestedCloseResult; callable from any thread.
    void RequestClose();
    // Shrinks and moves the dialog into the work area of its display.
    void FitToDisplay();
    // The control that has the keyboard focus when the dialog shows (while it is enabled): the
    // first one a user acts on. Without one the first text entry, if any, has it.
    void SetInitialFocus(wxWindow* control) { initialFocus_ = control; }

    wxScrolledWindow* GetContentPanel() const { return panel_; }
    std::uint64_t GetCallerWindow() const { return caller_; }

    // Card hooks, called on the GUI thread while the dialog is registered as an observer.
    virtual void OnCardInserted(ReaderId) {}
    virtual void OnCardRecognized(ReaderId, CertPtr) {}
    virtual void OnCardReadFailed(ReaderId) {}
    virtual void OnCardRemoved(ReaderId) {}
    virtual void OnCardEjected(ReaderId, CertPtr) {}

    // CardObserver, called on the card monitor's notifier thread: each posts its hook.
    void inserted(ReaderId readerId) override;
    void recognized(ReaderId readerId, const CertPtr& certificate) override;
    void unreadable(ReaderId readerId) override;
    void removed(ReaderId readerId) override;
    void ejected(ReaderId readerId, const CertPtr& certificate) override;

    // Test seam: replaces how a dialog leaves the card monitor's observers
    // (CardMgr::removeObserver); an empty function restores that.
    static void SetObserverRemoval(std::function<void(CardObserver*)> remove);

  protected:
    wxScrolledWindow* panel_ = nullptr;

  private:
    void OnShowChanged(wxShowEvent& event);
    void OnActivate(wxActivateEvent& event);
    void focusInitialControl();
    void OnStayOnTopTimer(wxTimerEvent& event);
    void OnCloseRequested(wxThreadEvent& event);
    void LeaveObservers();

    wxTimer stayOnTopTimer_;
    std::uint64_t caller_;
    wxWindow* initialFocus_ = nullptr;  // a descendant, destroyed with the dialog
    bool initialFocusPending_ = false;  // shown, not yet active
};

}  // namespace ovik::pcsign
