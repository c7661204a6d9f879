#pragma once
// What the three PIN dialogs share: the PIN field and its rule, submitting on a worker, the
// PIN-pad mode, the busy state and the messages for a wrong or locked PIN. Each dialog lays out
// its own window and says which texts are its own.
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <functional>
#include <string>

#include "card/card_sign.h"
#include "card/ovik_certificate.h"
#include "card/pinpad_signing.h"
#include "ui/framework/my_button.h"
#include "ui/framework/widgets.h"
#include "ui/pin/pin_timeout_dialog.h"

namespace ovik::pcsign {

class PinDialogBase : public PinTimeoutDialog {
  public:
    // In PIN-pad mode, first queues the start of the PIN-pad work, so that it begins once the
    // modal loop runs.
    int ShowModal() override;

    bool IsPinpad() const { return pinpad_; }
    bool IsBusy() const { return busy_; }

    // The controls tests read back (the labels without identifiers of their own).
    wxTextCtrl* GetPinCtrl() const { return pin_; }
    my_wxButton* GetSubmitButton() const { return submit_; }
    my_wxButton* GetCancelButton() const { return cancel_; }
    wxStaticText* GetMessageLabel() const { return message_; }
    wxStaticText* GetErrorLabel() const { return error_; }
    wxStaticText* GetFormatHint() const { return hint_; }
    wxWindow* GetBusyPanel() const { return busyPanel_; }

    // Sets the message label: red (200, 0, 0) for an error, black otherwise; hides the error label.
    void showPinpadMessage(const wxString& text, bool isError);

    // The PIN rule: 4 to 12 decimal digits.
    static bool IsValidPin(const wxString& pin);

  protected:
    PinDialogBase(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip, bool pinpad,
                  std::string data, CertPtr certificate);

    // The layout of the login and the agreement dialogs.
    struct StandardTexts {
        wxString header;
        wxWindowID headerId;
        wxWindowID pinId;
        wxWindowID submitId;
        wxWindowID cancelId;
        wxString busyPanelText;
    };
    void BuildStandardLayout(const StandardTexts& texts);

    // The rounded card every PIN dialog shows: the reader picture beside a column of the PIN label
    // and field, the hint row with the countdown, the message labels and the busy panel. A dialog's
    // own lines are made on the card by `intro` (above the PIN label) and `busyLabel` (above the
    // busy panel), at their place in the tab order.
    struct PinCardLayout {
        wxWindowID pinId;
        wxString busyPanelText;
        int labelPoints;
        int labelWeight;
        int labelGapDip;  // below the PIN label
        std::function<wxWindow*(wxWindow* card)> intro;
        std::function<wxWindow*(wxWindow* card)> busyLabel;
    };
    struct PinCard {
        RoundedPanel* panel;
        wxStaticText* countdown;
    };
    PinCard CreatePinCard(const PinCardLayout& layout);

    // Layout helpers for the subclasses, all on the content panel's rounded card.
    wxTextCtrl* CreatePinCtrl(wxWindow* parent, wxWindowID id);
    wxStaticText* CreateCountdown(wxWindow* parent);
    void CreateMessageLabels(wxWindow* parent);
    wxWindow* CreateBusyPanel(wxWindow* parent, const wxString& text);
    my_wxButton* CreateButton(wxWindow* parent, wxWindowID id, const wxString& label,
                              ButtonKind kind);
    void FitButton(my_wxButton* button);
    // After the layout: PIN-pad or PIN-entry set-up, the countdown, the bindings. `card` is the
    // panel whose width the error text wraps to.
    void FinishConstruction(wxStaticText* countdown, wxWindow* card);
    static wxFont DialogFont(int points, int weight);

    // The texts that differ between the dialogs.
    virtual wxString submitLabel() const = 0;
    // Empty: the button keeps its label while busy (the dialog shows a busy label instead).
    virtual wxString busySubmitLabel() const = 0;
    virtual wxString lockedMessage() const = 0;
    // The dialog's own busy display beside the submit label; nothing by default.
    virtual void showBusy(bool busy) { (void)busy; }
    // Whether closing the window while busy ends the dialog (SignPINDialog) or is refused.
    virtual bool closesWhileBusy() const { return false; }

    // Starts the signature after a valid submit; the PIN is the narrow copy the worker takes.
    virtual void startPinWork(PinBuffer pin);
    // Starts the PIN-pad work once the modal loop runs.
    virtual void startPinpadWork();

    // Back from a PIN-entry worker.
    void onPinResult(const CardSignResult& result);
    // A message after a failed attempt: leaves the busy state, restarts the countdown.
    void leaveBusy();
    void showError(const wxString& text);
    void onWrongPin(int remainingAttempts);
    void onPinpadStatus(pinpad::SigningStatus status, int attempts);
    void onTimeout() override;

    void enterBusy();
    void applyPinRule();
    void finish(int result);

    // Texts shared by the dialogs.
    static wxString wrongPinMessage(int remainingAttempts);
    static wxString cardLockedMessage();

    const bool pinpad_;
    bool busy_ = false;
    bool pinpadStarted_ = false;
    bool pinpadTimeoutShown_ = false;
    const std::string data_;
    const CertPtr certificate_;
    std::string signature_;

    wxTextCtrl* pin_ = nullptr;
    my_wxButton* submit_ = nullptr;
    my_wxButton* cancel_ = nullptr;
    wxStaticText* hint_ = nullptr;
    wxStaticText* message_ = nullptr;
    wxStaticText* error_ = nullptr;
    wxWindow* busyPanel_ = nullptr;
    wxSizer* buttonRow_ = nullptr;

  private:
    void OnSubmit(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void StartPinpadSigning();
    void showMissingParameters();
    void restoreSubmitLabel();

    wxWindow* card_ = nullptr;
    wxString shownMessage_;  // the message label's text before wrapping
    // A PIN-pad dialog that could not start its work has nothing that would end it: its window
    // may then be closed.
    bool pinpadFailed_ = false;
};

}  // namespace ovik::pcsign
