/*
 * Runs step 3 of the onboarding wizard: the agreement PDF with a Confirm button that signs it with
 * the wallet or the eID card. OnConfirm marks the dialog busy and dispatches on the signing means.
 * Each signing path runs a modal helper dialog and copies out its result and stored failure before
 * the helper is destroyed. Success ends with wxID_OK. Failures are shown in error dialogs, and
 * then either end the step with wxID_CANCEL or clear the busy state so Confirm can be pressed
 * again.
 */
#include "ui/onboarding/accept_agreement_dialog.h"

#include <optional>
#include <utility>

#include "config/settings.h"
#include "core/errors.h"
#include "flows/flow_ui.h"
#include "flows/onboarding.h"
#include "flows/wizard_steps.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/framework/plain_panel.h"
#include "ui/onboarding/agreement_viewer.h"
#include "ui/onboarding/wizard_parts.h"
#include "ui/pin/agreement_pin_dialog.h"
#include "ui/wallet/polling_dialog.h"

namespace ovik::pcsign {
namespace {

// Converts toolkit text to UTF-8 for the error dialogs' message argument.
std::string utf8(const wxString& text) {
    return text.utf8_string();
}

}  // namespace

AcceptAgreementDialog::AcceptAgreementDialog(wxWindow* parent, AgreementSigning signing,
                                             AgreementWork work, std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 700), wxS("scrivo")),
      signing_(std::move(signing)),
      work_(std::move(work)) {
    wxWindow* p = panel_;
    p->SetBackgroundColour(GetBackgroundColour());
    const int d20 = FromDIP(20);

    WizardHead head = CreateWizardHead(this, p, _("Step 3 of 3: Sign the user agreement"), 3);

    auto* heading = CreateWizardText(p, kAcceptHeadingId, _("Step 3. Sign the user agreement"), 16,
                                     true, FromDIP(750));

    // The viewer gets proportion 1 below, so it takes the space the heading and button row leave;
    // the 200 DIP minimum keeps it visible in a small window.
    viewer_ = new AgreementViewer(p, kAcceptViewerId, signing_.pdfPath);
    viewer_->SetMinSize(wxSize(-1, FromDIP(200)));

    auto* buttonPanel =
        new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    buttonPanel->SetBackgroundColour(*wxWHITE);
    my_wxButton* confirm = CreateWizardButton(buttonPanel, kAcceptConfirmId, _("Confirm"));
    confirm->SetMinSize(wxSize(confirm->GetMinSize().x, FromDIP(40)));
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer();
    buttonRow->Add(confirm, 0, wxALL, d20);
    buttonPanel->SetSizer(buttonRow);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(head.sizer, 0, wxEXPAND);
    sizer->Add(heading, 0, wxLEFT | wxRIGHT, d20);
    sizer->AddSpacer(FromDIP(10));
    sizer->Add(viewer_, 1, wxEXPAND);
    sizer->AddSpacer(d20);
    sizer->Add(buttonPanel, 0, wxEXPAND);
    p->SetSizer(sizer);
    Layout();

    confirm->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConfirm(); });
    SetInitialFocus(confirm);
}

void AcceptAgreementDialog::SetBusy(bool busy) {
    SetWizardBusy(this, busy);
}

void AcceptAgreementDialog::OnConfirm() {
    // Busy is set first so a second Confirm cannot start another run; a means that is neither
    // wallet nor eID just clears it again.
    SetBusy(true);
    if (signing_.means == Means::Wallet) {
        SignWithWallet();
    } else if (signing_.means == Means::Eid) {
        SignWithCard();
    } else {
        SetBusy(false);
    }
}

void AcceptAgreementDialog::SignWithWallet() {
    // The run's job feeds the polling dialog, and run.refusedInApp is checked after that dialog
    // closes.
    const AgreementWalletRun run = work_.wallet();
    int result = wxID_CANCEL;
    std::exception_ptr failure;
    {
        // The scope destroys the polling dialog before this dialog ends or opens an error box;
        // result and failure are copied out first.
        PollingDialog wallet(this, GetCallerWindow(), PollingMode::SignAgreement);
        wallet.SetJob(run.job);
        wallet.StartPolling();
        result = wallet.ShowModal();
        wallet.StopPolling();
        failure = wallet.GetFailure();
    }
    switch (result) {
        case wxID_OK:
            EndModal(wxID_OK);
            return;
        // An abort carries a failure; ShowWalletFailure reports it and decides whether the step
        // ends.
        case kPollingAbort:
            ShowWalletFailure(failure);
            return;
        case wxID_CANCEL:
            // The user leaving the wallet dialog keeps step 3; a refusal in the app ends it.
            if (run.refusedInApp()) {
                EndModal(wxID_CANCEL);
                return;
            }
            break;
        default:
            break;
    }
    // Reached for results that keep step 3 open: Confirm is enabled again.
    SetBusy(false);
}

void AcceptAgreementDialog::ShowWalletFailure(std::exception_ptr failure) {
    // Rethrowing turns the stored exception back into a typed one; a null failure becomes an
    // internal error so the user still sees a message.
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
        throw InternalErrorException("Unknown polling error");
    } catch (const OvikException& e) {
        MyErrMsgDialog box(this, e, kOnboardingContext, -1);
        box.ShowModal();
        // When forgetSessionsAfter reports true for this exception, the step ends with wxID_CANCEL
        // instead of being re-enabled.
        if (forgetSessionsAfter(std::current_exception())) {
            EndModal(wxID_CANCEL);
            return;
        }
    } catch (...) {
        MyErrMsgDialog box(this, INTERNAL_ERROR, utf8(_("Unexpected error")), kForeignErrorDetail,
                           0);
        box.ShowModal();
    }
    SetBusy(false);
}

void AcceptAgreementDialog::SignWithCard() {
    // An empty optional means the chosen card is no longer in a reader; otherwise the value says
    // whether its reader has a PIN pad.
    const std::optional<bool> reader = work_.cardReader();
    if (!reader) {
        MyErrMsgDialog box(this, INTERNAL_ERROR,
                           utf8(_("The selected eID card was removed, please insert it.")), 0, 0);
        box.ShowModal();
        SetBusy(false);
        return;
    }
    const bool pinpad = *reader;
    int result = wxID_CANCEL;
    std::exception_ptr failure;
    {
        AgreementPinDialog pin(this, signing_.card, signing_.session, GetCallerWindow(), pinpad);
        result = pin.ShowModal();
        failure = pin.failure();
    }
    if (result == wxID_OK) {
        EndModal(wxID_OK);
        return;
    }
    // wxID_ABORT with a stored failure is a signing error; without one it is handled below as a
    // timeout.
    if (result == wxID_ABORT && failure) {
        ShowPinFailure(failure);
        // Called for its effect on the sessions; its result is not used here.
        forgetSessionsAfter(failure);
        // On an ordinary reader the user may simply try again; a PIN-pad reader's step ends.
        if (pinpad) {
            EndModal(wxID_CANCEL);
            return;
        }
        SetBusy(false);
        return;
    }
    SetBusy(false);
    // A PIN-pad abort with no failure only re-enables Confirm, while an ordinary reader's abort is
    // reported as a timeout; any other result, such as wxID_CANCEL, re-enables silently.
    if (result == wxID_ABORT && !pinpad) {
        MyErrMsgDialog box(this, TIMEOUT, utf8(_("PIN entry timed out")), 2020, 0);
        box.ShowModal();
    }
}

void AcceptAgreementDialog::ShowPinFailure(std::exception_ptr failure) {
    // The generic text stays when the failure is null or is not a std::exception.
    wxString message = _("Signing failed. Please try again.");
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const OvikException& e) {
        MyErrMsgDialog box(this, e, kOnboardingContext, -1);
        box.ShowModal();
        return;
    } catch (const std::exception& e) {
        // An empty what() would leave "Signing failed. " with nothing after it, so the generic
        // text is kept.
        if (*e.what() != '\0') {
            message = wxString::Format(_("Signing failed. %s"), wxString::FromUTF8(e.what()));
        }
    } catch (...) {
        // Nothing to tell beyond the failure itself.
    }
    MyErrMsgDialog box(this, INTERNAL_ERROR, utf8(message), kForeignErrorDetail, 0);
    box.ShowModal();
}

}  // namespace ovik::pcsign
