/*
 * Runs the subscriber-agreement signature on a worker: the service is asked for the agreement's
 * hash, the card signs it (with the typed PIN or through the PIN-pad loop), and the service
 * records the signature together with the certificate's DER. The worker sums up the result as one
 * Outcome and posts it to the dialog. There, onAgreementOutcome either ends the modal loop or
 * hands control back to PIN entry. Both work methods override the base ones, so the base's data
 * string is never read.
 */
#include "ui/pin/agreement_pin_dialog.h"

#include <utility>

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "card/pinpad_counter.h"
#include "config/settings.h"
#include "core/errors.h"
#include "flows/onboarding.h"
#include "ui/framework/dialog_worker.h"

namespace ovik::pcsign {

// What the worker hands back: exactly one of these holds.
struct AgreementPinDialog::Outcome {
    enum Kind {
        Signed,        // the service recorded the signed agreement
        PinpadEnded,   // the PIN-pad loop ended without a signature
        CardRemoved,   // PIN entry: UserCancelledException
        PinLocked,     // PIN entry: CardPinLockedException
        PinIncorrect,  // PIN entry: CardPinIncorrectException
        Failed,        // anything else, for failure()
    } kind = Failed;
    // Stays -1 unless the card reports an incorrect PIN.
    int remainingAttempts = -1;
    // Set only together with Failed; the dialog keeps it for failure().
    std::exception_ptr failure;
};

AgreementPinDialog::AgreementPinDialog(wxWindow* parent, CertPtr certificate,
                                       std::shared_ptr<const AuthSession> session,
                                       std::uint64_t caller, bool pinPad)
    : PinDialogBase(parent, caller, wxSize(700, 450), pinPad, std::string(),
                    std::move(certificate)),
      session_(std::move(session)) {
    // No header id is given, so the header label gets wxID_ANY.
    BuildStandardLayout({_("Enter your PIN to sign the subscriber agreement"), wxID_ANY,
                         kAgreementPinId, kAgreementSubmitId, kAgreementCancelId,
                         _("Subscriber agreement is being signed...")});
}

wxString AgreementPinDialog::submitLabel() const {
    return _("Create signing certificate");
}

wxString AgreementPinDialog::busySubmitLabel() const {
    return _("Processing...");
}

wxString AgreementPinDialog::lockedMessage() const {
    // The same text wrongPinMessage gives for zero attempts left.
    return cardLockedMessage();
}

void AgreementPinDialog::startPinWork(PinBuffer pin) {
    startDialogWorker(
        this, [session = session_, certificate = certificate_,
               language = Settings::get().getLanguageIndex(), pin = std::move(pin),
               busy = makeBusyCursor()](DialogLink<AgreementPinDialog> link) mutable noexcept {
            Outcome outcome;
            try {
                const OnboardingEidData data =
                    confirmUserDataWithEid(session->sessionId(), kAgreementPdfName, language);
                const auto* hash = reinterpret_cast<const std::uint8_t*>(data.hashToSign.data());
                std::string signature;
                try {
                    // Any exception other than the three caught below skips the rest of this block
                    // and lands in the outer catch as Failed.
                    signature = CardMgr::instance().signHash(
                        certificate, ByteView(hash, data.hashToSign.size()), pin.copy());
                } catch (const UserCancelledException&) {
                    outcome.kind = Outcome::CardRemoved;
                } catch (const CardPinLockedException&) {
                    outcome.kind = Outcome::PinLocked;
                } catch (const CardPinIncorrectException& e) {
                    outcome.kind = Outcome::PinIncorrect;
                    outcome.remainingAttempts = e.remainingAttempts();
                }
                // Wiped here before the slow service call, and again below for the path where an
                // exception jumped past this line.
                pin.wipe();
                if (outcome.kind == Outcome::Failed) {
                    signAgreement(data.onboardingSessionId, certificate->der, signature, "");
                    outcome.kind = Outcome::Signed;
                }
            } catch (...) {
                outcome.kind = Outcome::Failed;
                outcome.failure = std::current_exception();
            }
            pin.wipe();
            // The outcome is copied into the posted call. The cursor is dropped on the dialog's
            // thread before the outcome is handled.
            link.post([outcome, busy = std::move(busy)](AgreementPinDialog& dialog) mutable {
                busy.reset();
                dialog.onAgreementOutcome(outcome);
            });
        });
}

void AgreementPinDialog::startPinpadWork() {
    // The token is moved into the worker's lambda and lives as long as that lambda.
    pinpad::OperationToken token;
    startDialogWorker(this, [session = session_, certificate = certificate_,
                             language = Settings::get().getLanguageIndex(),
                             token = std::move(token)](
                                DialogLink<AgreementPinDialog> link) mutable noexcept {
        Outcome outcome;
        try {
            const OnboardingEidData data =
                confirmUserDataWithEid(session->sessionId(), kAgreementPdfName, language);
            const CardSignResult result = pinpad::pinpadSigningLoop(
                data.hashToSign, certificate, [&link](pinpad::SigningStatus status, int number) {
                    link.post([status, number](AgreementPinDialog& dialog) {
                        dialog.onPinpadStatus(status, number);
                    });
                });
            if (result.ok) {
                signAgreement(data.onboardingSessionId, certificate->der, result.signature, "");
                outcome.kind = Outcome::Signed;
            } else {
                // The loop ended without a signature, so nothing is sent to the service.
                outcome.kind = Outcome::PinpadEnded;
            }
        } catch (...) {
            outcome.kind = Outcome::Failed;
            outcome.failure = std::current_exception();
        }
        link.post([outcome](AgreementPinDialog& dialog) { dialog.onAgreementOutcome(outcome); });
    });
}

void AgreementPinDialog::onAgreementOutcome(const Outcome& outcome) {
    // The dialog may already have ended, for example by a close allowed while busy, and then has
    // nothing left to end.
    if (!IsModal()) {
        return;
    }
    switch (outcome.kind) {
        case Outcome::Signed:
            finish(wxID_OK);
            return;
        case Outcome::PinpadEnded:
            finish(wxID_CANCEL);
            return;
        // Only this case keeps the exception. The caller sees wxID_ABORT and reads failure().
        case Outcome::Failed:
            failure_ = outcome.failure;
            finish(wxID_ABORT);
            return;
        // The card cases leave busy and keep the dialog open, so the user can try again.
        case Outcome::CardRemoved:
            leaveBusy();
            showError(_("The selected eID card was removed."));
            return;
        case Outcome::PinLocked:
            leaveBusy();
            showError(lockedMessage());
            return;
        case Outcome::PinIncorrect:
            leaveBusy();
            onWrongPin(outcome.remainingAttempts);
            return;
    }
}

}  // namespace ovik::pcsign
