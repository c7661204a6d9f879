#pragma once
// The last onboarding step with the eID card: asks for the PIN (or waits for the reader's keypad),
// then has the service prepare the agreement, the card sign it and the service record it.
#include <cstdint>
#include <exception>
#include <memory>

#include "backend/auth_api.h"
#include "ui/pin/pin_dialog_base.h"

namespace ovik::pcsign {

inline constexpr int kAgreementPinId = 7501;
inline constexpr int kAgreementSubmitId = 7504;
inline constexpr int kAgreementCancelId = 7505;

class AgreementPinDialog : public PinDialogBase {
  public:
    AgreementPinDialog(wxWindow* parent, CertPtr certificate,
                       std::shared_ptr<const AuthSession> session, std::uint64_t caller,
                       bool pinPad);

    // What ended the dialog with wxID_ABORT (a failure of the service or any failure other than
    // the card's); the caller rethrows it. Null otherwise.
    std::exception_ptr failure() const { return failure_; }

  protected:
    wxString submitLabel() const override;
    wxString busySubmitLabel() const override;
    wxString lockedMessage() const override;
    void startPinWork(PinBuffer pin) override;
    void startPinpadWork() override;

  private:
    struct Outcome;
    void onAgreementOutcome(const Outcome& outcome);

    const std::shared_ptr<const AuthSession> session_;
    std::exception_ptr failure_;
};

}  // namespace ovik::pcsign
