#pragma once
// Step 1 of the wizard: the user agrees that the service may use their personal data; the account
// status is then fetched on a worker.
#include <cstdint>
#include <memory>
#include <string>

#include "flows/wizard_steps.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kProvideHeadingId = 7201;
inline constexpr int kProvideCheckId = 7203;
inline constexpr int kProvideLabelId = 7204;
inline constexpr int kProvideConfirmId = 7205;

class ProvideAgreementDialog : public PopupDialog {
  public:
    // Ends with kRequestedCloseResult (5109) once the account status was fetched (the members
    // below are then set); wxID_CANCEL on "Stop activation", the close box or a server error.
    // steps.accountStatus runs on the step's worker.
    ProvideAgreementDialog(wxWindow* parent, WizardSteps steps, std::uint64_t caller);
    ~ProvideAgreementDialog() override;

    bool isAccountActive() const { return accountActive_; }
    const std::string& fullName() const { return fullName_; }
    bool canSign() const { return canSign_; }
    const std::string& nationalNumber() const { return nationalNumber_; }

  private:
    struct Parts;
    void OnConfirmAndContinue();
    // The worker's outcome, on the GUI thread: the status, or (null) the failure.
    void OnAccountStatus(const AccountStatus* status, const StepFailure& failure);

    const WizardSteps steps_;
    bool accountActive_ = false;
    std::string fullName_;
    bool canSign_ = false;
    std::string nationalNumber_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace ovik::pcsign
