#include "ui/onboarding/accept_agreement_dialog.h"

#include <atomic>
#include <utility>

#include "backend/account_api.h"
#include "card/card_mgr.h"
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

constexpr std::int32_t kMeansWallet = 1;
constexpr std::int32_t kMeansEid = 2;
constexpr std::int32_t kUnexpectedDetail = 8888;

std::string utf8(const wxString& text) {
    return text.utf8_string();
}

// The wallet's part of the agreement: the service prepares it (confirmUserData), the app's poll
// session runs, and on Authenticated the service records the signature. start, the polls and
// complete run on the wallet dialog's workers; abortedInApp is read after the dialog returned.
struct WalletAgreement {
    std::atomic<bool> abortedInApp{false};

    void note(const WalletPollResult& result) {
        if (result.status == WalletPollStatus::Aborted) {
            abortedInApp = true;
        }
    }
};

WalletJob walletAgreementJob(const std::string& authSessionId, const std::string& pdfName,
                             AppLanguage language, const std::shared_ptr<WalletAgreement>& state) {
    WalletJob job;
    job.start = [authSessionId, pdfName, language, state] {
        const OnboardingWalletData data =
            confirmUserDataWithWallet(authSessionId, pdfName, language);
        WalletStart started;
        started.first = pollWallet(data.pollSessionId);
        state->note(started.first);
        started.poll = [pollId = data.pollSessionId, state] {
            WalletPollResult result = pollWallet(pollId);
            state->note(result);
            return result;
        };
        started.complete = [onboardingSessionId = data.onboardingSessionId,
                            pollId = data.pollSessionId] {
            signAgreement(onboardingSessionId, std::string(), std::string(), pollId);
        };
        return started;
    };
    return job;
}

}  // namespace

AcceptAgreementDialog::AcceptAgreementDialog(wxWindow* parent, const std::string& agreementPath,
                                             std::shared_ptr<const AuthSession> session,
                                             CertPtr card, std::int32_t means, std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 700), wxS("scrivo")),
      agreementPath_(agreementPath),
      session_(std::move(session)),
      card_(std::move(card)),
      means_(means) {
    wxWindow* p = panel_;
    p->SetBackgroundColour(GetBackgroundColour());
    const int d20 = FromDIP(20);

    WizardHead head = CreateWizardHead(this, p, _("Step 3 of 3: Sign the user agreement"), 3);

    auto* heading = CreateWizardText(p, kAcceptHeadingId, _("Step 3. Sign the user agreement"), 16,
                                     true, FromDIP(750));

    viewer_ = new AgreementViewer(p, kAcceptViewerId, agreementPath_);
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
    SetBusy(true);
    if (means_ == kMeansWallet) {
        SignWithWallet();
    } else if (means_ == kMeansEid) {
        SignWithCard();
    } else {
        SetBusy(false);
    }
}

void AcceptAgreementDialog::SignWithWallet() {
    auto state = std::make_shared<WalletAgreement>();
    int result = wxID_CANCEL;
    std::exception_ptr failure;
    {
        PollingDialog wallet(this, GetCallerWindow(), PollingMode::SignAgreement);
        wallet.SetJob(walletAgreementJob(session_->sessionId(), kAgreementPdfName,
                                         Settings::get().getLanguageIndex(), state));
        wallet.StartPolling();
        result = wallet.ShowModal();
        wallet.StopPolling();
        failure = wallet.GetFailure();
    }
    switch (result) {
        case wxID_OK:
            EndModal(wxID_OK);
            return;
        case kPollingAbort:
            ShowWalletFailure(failure);
            return;
        case wxID_CANCEL:
            // The user leaving the wallet dialog keeps step 3; a refusal in the app ends it.
            if (state->abortedInApp) {
                EndModal(wxID_CANCEL);
                return;
            }
            break;
        default:
            break;
    }
    SetBusy(false);
}

void AcceptAgreementDialog::ShowWalletFailure(std::exception_ptr failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
        throw InternalErrorException("Unknown polling error");
    } catch (const OvikException& e) {
        MyErrMsgDialog box(this, e, kWizardContext, -1);
        box.ShowModal();
        if (forgetSessionsAfter(std::current_exception())) {
            EndModal(wxID_CANCEL);
            return;
        }
    } catch (...) {
        MyErrMsgDialog box(this, INTERNAL_ERROR, utf8(_("Unexpected error")), kUnexpectedDetail, 0);
        box.ShowModal();
    }
    SetBusy(false);
}

void AcceptAgreementDialog::SignWithCard() {
    CardMgr& cards = CardMgr::instance();
    if (!card_ || !cards.isPresent(card_)) {
        MyErrMsgDialog box(this, INTERNAL_ERROR,
                           utf8(_("The selected eID card was removed, please insert it.")), 0, 0);
        box.ShowModal();
        SetBusy(false);
        return;
    }
    const bool pinpad = cards.getPinpadState(card_);
    int result = wxID_CANCEL;
    std::exception_ptr failure;
    {
        AgreementPinDialog pin(this, card_, session_, GetCallerWindow(), pinpad);
        result = pin.ShowModal();
        failure = pin.failure();
    }
    if (result == wxID_OK) {
        EndModal(wxID_OK);
        return;
    }
    if (result == wxID_ABORT && failure) {
        ShowPinFailure(failure);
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
    if (result == wxID_ABORT && !pinpad) {
        MyErrMsgDialog box(this, TIMEOUT, utf8(_("PIN entry timed out")), 2020, 0);
        box.ShowModal();
    }
}

void AcceptAgreementDialog::ShowPinFailure(std::exception_ptr failure) {
    wxString message = _("Signing failed. Please try again.");
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const OvikException& e) {
        MyErrMsgDialog box(this, e, kWizardContext, -1);
        box.ShowModal();
        return;
    } catch (const std::exception& e) {
        if (*e.what() != '\0') {
            message = wxString::Format(_("Signing failed. %s"), wxString::FromUTF8(e.what()));
        }
    } catch (...) {
        // Nothing to tell beyond the failure itself.
    }
    MyErrMsgDialog box(this, INTERNAL_ERROR, utf8(message), kUnexpectedDetail, 0);
    box.ShowModal();
}

}  // namespace ovik::pcsign
