#pragma once
// The one door from the flows to the dialogs. A flow is plain code on the GUI thread; everything
// it shows goes through this interface: the program implements it with the real dialogs
// (ui/wx_flow_ui), tests with scripted answers, so every branch of a flow runs without a display.
//
// Calls block like a modal dialog does and return what the dialog ended with. Implementations
// never decide what a result means: that is the flow's job (a cancelled dialog is a cancellation,
// a time-out a TimeoutException, ...).
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "backend/update_check.h"
#include "card/ovik_certificate.h"
#include "config/settings.h"
#include "core/sign_hash_data.h"
#include "flows/card_events.h"
#include "flows/wizard_steps.h"

namespace ovik::pcsign {

class OvikException;

// How the user authenticates; the values are the home dialog's chosen means.
enum class Means : int { None = 0, Wallet = 1, Eid = 2 };

// The toolkit's modal results as the flows read them (OK 5100, Cancel 5101, Abort 5115,
// Retry 5110); any other result reads as Cancel.
enum class DialogResult { Ok, Cancel, Abort, Retry };

// What the home dialog is opened for.
struct HomeRequest {
    int purpose = 1;  // 0 account information, 1 certificate retrieval, other: digital signing
    bool fromPipe = false;
    bool walletEnabled = false;
    bool eidEnabled = false;
    UpdateStatus updateStatus;  // the last versions check's, for the settings opened from there
};

// The outcome of the reader selection and the insert-card dialogs: the card on Ok.
struct CardChoice {
    DialogResult result = DialogResult::Cancel;
    CertPtr card;
};

// What a PIN dialog signs: the login challenge (LoginPINDialog) or a consent hash
// (SignPINDialog). The dialog makes the card sign; a wrong PIN is handled inside it.
enum class CardSignPurpose { Login, Signing };
struct PinRequest {
    CardSignPurpose purpose = CardSignPurpose::Login;
    CertPtr card;
    std::string data;  // bytes to sign
    bool pinpad = false;
    std::string prompt;      // login: "Enter your PIN to authenticate" (translated)
    std::string holderName;  // login: the card's displayName
};
// Ok: signature made. Abort: the dialog's time limit ran out. Cancel: anything else.
struct PinOutcome {
    DialogResult result = DialogResult::Cancel;
    std::string signature;
};

// The wallet dialog's work, built by the flow (what it calls) and run by the dialog's poll (when).
// start opens a poll session and returns its first answer, the poll function of that session and
// the completion call that confirms it; each "Refresh the code" calls start again, so everything a
// session needs belongs to what start returns. start and poll run on a worker; complete runs there
// once the status is Authenticated, at most once per dialog, and keeps its results in the flow's
// own state (read after the dialog has returned with Ok).
struct WalletStart {
    WalletPollResult first;
    std::function<WalletPollResult()> poll;
    std::function<void()> complete;
};
struct WalletJob {
    std::function<WalletStart()> start;
};
enum class PollingMode : int { Login = 0, SignDocuments = 1, SignAgreement = 2 };
struct WalletRequest {
    PollingMode mode = PollingMode::Login;
    std::vector<SignHashData> documents;  // shown in the signing modes
    WalletJob job;
};
// Ok: Authenticated and complete succeeded. Abort: the polling failed; failure holds what it
// threw, unchanged. Cancel: the user left, or the operation was aborted in the app.
// codeScanned: the poll saw AuthenticationPending, Authenticated or Aborted.
struct WalletOutcome {
    DialogResult result = DialogResult::Cancel;
    bool codeScanned = false;
    std::exception_ptr failure;
};

// The update question of the versions check. Important: "Yes"/"Skip" and "Remind me in 30 days";
// Unsupported: "Yes"/"Cancel". yes: "Yes" was pressed; remind: the box was checked.
struct UpdateAnswer {
    bool yes = false;
    bool remind = false;
};

// What the certificate-downloaded dialog shows.
struct CertDownloadedInfo {
    std::string holderName;
    std::string nationalNumber;
    std::string expiry;
    Means means = Means::Eid;
};

// The onboarding wizard. Step 1 hands back the account status's full name and national number,
// step 2 the agreement PDF; both count a close requested after their work (5109) as Ok.
struct AgreementConsent {
    DialogResult result = DialogResult::Cancel;
    std::string fullName;
    std::string nationalNumber;
};
struct AgreementDocument {
    DialogResult result = DialogResult::Cancel;
    std::string pdf;
};
// Step 3: the agreement file to show and how to sign it (the card for the eID, none for the
// wallet).
struct AgreementSigning {
    std::string pdfPath;
    std::shared_ptr<const AuthSession> session;
    CertPtr card;
    Means means = Means::Eid;
};

// What the account dialog shows and may do. The two functions run on the dialog's worker thread.
struct AccountInfoRequest {
    std::string fullName;               // from the account status
    std::string accountNationalNumber;  // the account status's rrnr, possibly empty
    CertPtr identity;                   // the eID card logged in with; empty for the wallet
    std::shared_ptr<const AuthSession> session;
    CertPtr certificate;  // the remote signing certificate; may be empty
    // Fetches, caches and installs the certificate ("Retrieve remote sign certificate").
    std::function<CertPtr()> retrieveCertificate;
    // "Deactivate account and certificate": deletes the account and drops everything of the
    // person with that national number here (deactivateAccount); throws when it failed.
    std::function<void(const std::string& nationalNumber)> deactivate;
    // "Download agreement": the signed agreement's PDF; throws when there is none.
    std::function<std::string()> signedAgreement;
};

class FlowUi {
  public:
    virtual ~FlowUi() = default;

    // ChoiceDialog. Returns the chosen means; None when the user left without choosing.
    virtual Means chooseMeans(const HomeRequest& request) = 0;
    // ReaderSelectionDialog over the cards (the "Continue" row exactly when fromPipe);
    // currentCards gives what the readers hold now, for "Refresh view".
    virtual CardChoice selectReader(const std::vector<CertPtr>& cards, bool fromPipe,
                                    const std::function<std::vector<CertPtr>()>& currentCards) = 0;
    // InsertCardDialog, listening to the card events while shown ("Skip" exactly when fromPipe);
    // Ok once a card has been read, with its certificate. It stops listening before it returns.
    virtual CardChoice insertCard(bool fromPipe, CardEventFeed& cardEvents) = 0;
    // LoginPINDialog or SignPINDialog.
    virtual PinOutcome askPin(const PinRequest& request) = 0;
    // PollingDialog; the polling thread has ended when this returns.
    virtual WalletOutcome runWallet(const WalletRequest& request) = 0;

    // The onboarding wizard: OnboardingOverviewDialog, ProvideAgreementDialog,
    // VerifyIdentityDialog, AcceptAgreementDialog (Ok once the agreement is signed).
    virtual DialogResult showOnboardingOverview() = 0;
    // Each step runs its own call of `steps` on its worker.
    virtual AgreementConsent provideAgreement(const WizardSteps& steps) = 0;
    virtual AgreementDocument verifyIdentity(const std::string& fullName,
                                             const std::string& nationalNumber,
                                             const WizardSteps& steps) = 0;
    virtual DialogResult acceptAgreement(const AgreementSigning& signing) = 0;
    // AccountInfoDialog, modal; returns when the user has closed it.
    virtual void showAccountInfo(const AccountInfoRequest& request) = 0;

    // The update box for Important or Unsupported (title "scrivo" and the program version). The
    // flow opens the link and stores the reminder itself.
    virtual UpdateAnswer askUpdate(UpdateState state) = 0;
    // Opens an address in the default web browser.
    virtual void openLink(const std::string& url) = 0;

    // Runs `work` on a worker thread and returns once it has ended, rethrowing what it threw
    // unchanged. The GUI thread keeps handling events meanwhile, with a busy cursor and the
    // program's windows taking no input, so a slow service never freezes it. `work` must not touch
    // this interface or a window. Flows call it through busyCall (flows/busy_call.h).
    virtual void runBusy(const std::function<void()>& work) = 0;

    // A modal message dialog (MyMsgDialog) with a translated text.
    virtual void showMessage(const std::string& text) = 0;
    // The error dialog of a failed action (MyErrMsgDialog through the information dialog), for an
    // exception in an action context, or for a failure from outside the exception family.
    virtual void showError(const OvikException& error, std::int32_t actionContext) = 0;
    virtual void showError(const std::string& message) = 0;
    // The same error dialog shown modally: returns once the user has closed it (a failure that
    // does not end the action, before the next dialog opens).
    virtual void showErrorModal(const OvikException& error, std::int32_t actionContext) = 0;

    // The desktop notification (information icon, default display time).
    virtual void notify(const std::string& title, const std::string& text) = 0;
    // CertDownloadedDialog through the information dialog (non-modal).
    virtual void showCertificateDownloaded(const CertDownloadedInfo& info) = 0;
    // Gives the foreground back to the action's parent window, when there is one (a key-up of
    // F24, then a switch to that window).
    virtual void returnForeground() = 0;
    // After a signing on a PIN-pad reader: queues a call that brings the action's parent window
    // to the front (when it still exists then). Nothing to do without a parent window.
    virtual void bringParentToFront() {}
};

}  // namespace ovik::pcsign
