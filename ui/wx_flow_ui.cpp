/*
 * Maps each flow step onto a wxWidgets dialog. Each dialog is built on the host frame with the
 * caller window the host reports, run modally, and its modal code is turned into a DialogResult
 * before what the dialog collected is copied out. Error and information dialogs instead go through
 * the host's showInfo, either built at once or built later by the queued factory. Results are read
 * only after ShowModal returns, and for the wallet only after the polling thread is stopped.
 */
#include "ui/wx_flow_ui.h"

#include <wx/app.h>
#include <wx/utils.h>

#include "core/errors.h"
#include "flows/agreement_signing.h"
#include "platform/window.h"
#include "ui/account/account_info_dialog.h"
#include "ui/framework/busy_wait.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/home/choice_dialog.h"
#include "ui/home/insert_card_dialog.h"
#include "ui/home/reader_selection_dialog.h"
#include "ui/home/update_prompt.h"
#include "ui/onboarding/accept_agreement_dialog.h"
#include "ui/onboarding/cert_downloaded_dialog.h"
#include "ui/onboarding/onboarding_overview_dialog.h"
#include "ui/onboarding/provide_agreement_dialog.h"
#include "ui/onboarding/verify_identity_dialog.h"
#include "ui/pin/login_pin_dialog.h"
#include "ui/pin/sign_pin_dialog.h"
#include "ui/wallet/polling_dialog.h"

namespace ovik::pcsign {
namespace {

DialogResult resultOf(int modalResult) {
    // Only three codes are told apart; wxID_CANCEL and any other code count as Cancel.
    switch (modalResult) {
        case wxID_OK:
            return DialogResult::Ok;
        case wxID_ABORT:
            return DialogResult::Abort;
        case wxID_RETRY:
            return DialogResult::Retry;
        default:
            return DialogResult::Cancel;
    }
}

wxString fromUtf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

// Steps 1 and 2 end with a requested close once their work is done; that is how they go on.
DialogResult stepResultOf(int modalResult) {
    // Any other code goes through resultOf, so a plain wxID_OK still counts as Ok and wxID_CANCEL
    // as Cancel.
    return modalResult == kRequestedCloseResult ? DialogResult::Ok : resultOf(modalResult);
}

}  // namespace

Means WxFlowUi::chooseMeans(const HomeRequest& request) {
    ChoiceDialog dialog(host_.frame, request.purpose, request.fromPipe,
                        ChoiceDialog::PackAvailability(request.walletEnabled, request.eidEnabled),
                        caller(), host_.privacyTimer, request.updateStatus);
    // The modal code is ignored and the choice is read from the dialog; any value other than the
    // two known means gives Means::None.
    dialog.ShowModal();
    switch (dialog.GetChosenMeans()) {
        case kMeansWallet:
            return Means::Wallet;
        case kMeansEid:
            return Means::Eid;
        default:
            return Means::None;
    }
}

CardChoice WxFlowUi::selectReader(const std::vector<CertPtr>& cards, bool fromPipe,
                                  const std::function<std::vector<CertPtr>()>& currentCards) {
    // The dialog takes the pipe flag as an int: 1 for a pipe request, 0 otherwise.
    ReaderSelectionDialog dialog(host_.frame, cards, caller(), fromPipe ? 1 : 0, currentCards);
    const int result = dialog.ShowModal();
    // The card is read back whatever the dialog ended with; only the result tells whether the user
    // confirmed it.
    return {resultOf(result), dialog.GetSelectedCard()};
}

CardChoice WxFlowUi::insertCard(bool fromPipe, CardEventFeed& cardEvents) {
    InsertCardDialog dialog(host_.frame, caller(), fromPipe);
    dialog.Listen(cardEvents);
    // ShowModal stops listening again.
    const int result = dialog.ShowModal();
    return {resultOf(result), dialog.GetCard()};
}

PinOutcome WxFlowUi::askPin(const PinRequest& request) {
    PinOutcome outcome;
    // The login purpose uses the login dialog with the holder name and the login PIN context;
    // every other purpose uses the sign dialog.
    if (request.purpose == CardSignPurpose::Login) {
        LoginPINDialog dialog(host_.frame, caller(), request.data, request.card, kPinContextLogin,
                              fromUtf8(request.holderName), request.pinpad);
        outcome.result = resultOf(dialog.ShowModal());
        outcome.signature = dialog.signature();
    } else {
        SignPINDialog dialog(host_.frame, caller(), request.data, request.card, request.pinpad);
        outcome.result = resultOf(dialog.ShowModal());
        outcome.signature = dialog.signature();
    }
    // A signature from a cancelled, aborted or retried dialog is never passed on.
    if (outcome.result != DialogResult::Ok) {
        outcome.signature.clear();
    }
    return outcome;
}

WalletOutcome WxFlowUi::runWallet(const WalletRequest& request) {
    PollingDialog dialog(host_.frame, caller(), request.mode, request.documents);
    // The job must be in place before StartPolling, which runs it on the poller thread.
    dialog.SetJob(request.job);
    dialog.StartPolling();
    const int result = dialog.ShowModal();
    // No polling thread outlives the dialog, and the results are read only after it ended.
    dialog.StopPolling();
    WalletOutcome outcome;
    outcome.result = resultOf(result);
    outcome.codeScanned = dialog.WasCodeScanned();
    // Only an abort carries the polling thread's exception; Ok, Cancel and Retry leave failure
    // empty.
    if (outcome.result == DialogResult::Abort) {
        outcome.failure = dialog.GetFailure();
    }
    return outcome;
}

DialogResult WxFlowUi::showOnboardingOverview() {
    OnboardingOverviewDialog dialog(host_.frame, caller());
    return resultOf(dialog.ShowModal());
}

AgreementConsent WxFlowUi::provideAgreement(const WizardSteps& steps) {
    ProvideAgreementDialog dialog(host_.frame, steps, caller());
    AgreementConsent consent;
    consent.result = stepResultOf(dialog.ShowModal());
    // Name and number are read only when the step went on, so a cancelled step returns them empty.
    if (consent.result == DialogResult::Ok) {
        consent.fullName = dialog.fullName();
        consent.nationalNumber = dialog.nationalNumber();
    }
    return consent;
}

AgreementDocument WxFlowUi::verifyIdentity(const std::string& fullName,
                                           const std::string& nationalNumber,
                                           const WizardSteps& steps) {
    VerifyIdentityDialog dialog(host_.frame, fromUtf8(fullName), nationalNumber, steps, caller());
    AgreementDocument document;
    document.result = stepResultOf(dialog.ShowModal());
    if (document.result == DialogResult::Ok) {
        document.pdf = dialog.agreementDocument();
    }
    return document;
}

DialogResult WxFlowUi::acceptAgreement(const AgreementSigning& signing) {
    AcceptAgreementDialog dialog(host_.frame, signing, agreementWork(signing), caller());
    // Only a signed agreement (wxID_OK) goes on: step 3 has no requested close of its own.
    return resultOf(dialog.ShowModal());
}

void WxFlowUi::showAccountInfo(const AccountInfoRequest& request) {
    // Not a card observer; the flow ignores how it ended.
    AccountInfoDialog dialog(host_.frame, request, caller());
    dialog.ShowModal();
}

UpdateAnswer WxFlowUi::askUpdate(UpdateState state) {
    return AskUpdate(host_.frame, state);
}

void WxFlowUi::openLink(const std::string& url) {
    // The busy cursor lasts only while the browser is being launched and is restored when busy
    // leaves scope.
    wxBusyCursor busy;
    wxLaunchDefaultBrowser(fromUtf8(url));
}

void WxFlowUi::runBusy(const std::function<void()>& work) {
    RunWhileBusy(work);
}

void WxFlowUi::showMessage(const std::string& text) {
    MyMsgDialog dialog(host_.frame, 0);
    dialog.SetMessage(fromUtf8(text));
    dialog.ShowModal();
}

void WxFlowUi::showError(const OvikException& error, std::int32_t actionContext) {
    // Built now, while the exception is alive (it also logs the text); shown in the queued call.
    wxDialog* dialog = new MyErrMsgDialog(host_.frame, error, actionContext, -1);
    dialog->Hide();
    // The factory only returns the dialog already built, so showInfo receives that same pointer.
    host_.showInfo([dialog] { return dialog; });
}

void WxFlowUi::showError(const std::string& message) {
    wxWindow* parent = host_.frame;
    // Parent and message are copied into the factory, which builds the dialog only when showInfo
    // runs it.
    host_.showInfo([parent, message]() -> wxDialog* {
        return new MyErrMsgDialog(parent, INTERNAL_ERROR, message, kForeignErrorDetail, kNoAction);
    });
}

void WxFlowUi::showErrorModal(const OvikException& error, std::int32_t actionContext) {
    // Shown modally at once and destroyed on return, unlike the queued showError overloads.
    MyErrMsgDialog dialog(host_.frame, error, actionContext, -1);
    dialog.ShowModal();
}

void WxFlowUi::notify(const std::string& title, const std::string& text) {
    ShowDesktopNotification(host_.frame, fromUtf8(title), fromUtf8(text));
}

void WxFlowUi::showCertificateDownloaded(const CertDownloadedInfo& info) {
    // Every field is copied now, so the queued factory no longer needs info once this call has
    // returned.
    wxWindow* parent = host_.frame;
    const std::uint64_t owner = caller();
    const wxString name = fromUtf8(info.holderName);
    const wxString number = fromUtf8(info.nationalNumber);
    const wxString expiry = fromUtf8(info.expiry);
    const auto means = static_cast<std::int32_t>(info.means);
    host_.showInfo([=]() -> wxDialog* {
        return new CertDownloadedDialog(parent, name, number, expiry, owner, means);
    });
}

void WxFlowUi::returnForeground() {
    // 0 means the action has no outside window, so there is nothing to return to.
    if (const std::uint64_t window = caller()) {
        platform::returnForegroundTo(window);
    }
}

void WxFlowUi::bringParentToFront() {
    if (const std::uint64_t window = caller()) {
        // The window id is captured by value and the raise runs later from the event loop, not
        // inside this call.
        wxTheApp->CallAfter([window] { platform::bringWindowToFront(window); });
    }
}

}  // namespace ovik::pcsign
