#pragma once
// Step 2 of the wizard: the user confirms the personal data the certificate will carry; the
// agreement document is then fetched on a worker.
#include <cstdint>
#include <memory>
#include <string>

#include "flows/wizard_steps.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kVerifyNameId = 7303;
inline constexpr int kVerifyNumberId = 7304;
inline constexpr int kVerifyCheckId = 7305;
inline constexpr int kVerifyConfirmId = 7306;
inline constexpr int kVerifyCaptionId = 7307;

class VerifyIdentityDialog : public PopupDialog {
  public:
    // Ends with kRequestedCloseResult (5109) once the agreement was fetched (agreementDocument()
    // then holds the PDF); wxID_CANCEL on "Stop activation", the close box or a server error.
    // steps.agreement runs on the step's worker.
    VerifyIdentityDialog(wxWindow* parent, const wxString& fullName,
                         const std::string& nationalNumber, WizardSteps steps,
                         std::uint64_t caller);
    ~VerifyIdentityDialog() override;

    const std::string& agreementDocument() const { return agreement_; }

  private:
    struct Parts;
    void OnConfirmAndContinue();
    // The worker's outcome, on the GUI thread: the document, or (null) the failure.
    void OnAgreement(std::string* document, const StepFailure& failure);

    const WizardSteps steps_;
    std::string agreement_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace ovik::pcsign
