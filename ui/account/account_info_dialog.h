#pragma once
// What the service knows about the user: identity, remote signing certificate and the signed
// subscriber agreement; with the retrieval of a missing certificate and the deactivation.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "flows/flow_ui.h"
#include "ui/framework/popup_dialog.h"

class wxBoxSizer;
class wxFileDialog;
class wxSizer;

namespace ovik::pcsign {

class my_wxButton;

inline constexpr int kAccountTitleId = 7700;
inline constexpr int kAccountDeactivateId = 7701;
inline constexpr int kAccountNameId = 7702;
inline constexpr int kAccountNumberId = 7703;
inline constexpr int kAccountCertNameId = 7704;
inline constexpr int kAccountCertNumberId = 7705;
inline constexpr int kAccountCertExpiryId = 7706;
inline constexpr int kAccountCertMeansId = 7707;
inline constexpr int kAccountRetrieveId = 7708;
inline constexpr int kAccountAgreementId = 7709;

class AccountInfoDialog : public PopupDialog {
  public:
    // Ends with wxID_OK after a successful deactivation; otherwise the user closes it.
    AccountInfoDialog(wxWindow* parent, AccountInfoRequest request, std::uint64_t caller);

    // The certificate now shown (replaced on the GUI thread after a retrieval).
    const CertPtr& certificate() const { return request_.certificate; }

    // While a worker runs: every control and the close button are disabled.
    bool IsBusy() const { return busy_; }

    // Test seam: asks with the configured save dialog and returns the chosen path, empty when
    // cancelled; an empty function restores the toolkit's own dialog.
    static void SetFileDialogRunner(std::function<wxString(wxFileDialog&)> run);

  private:
    struct Retrieval {
        CertPtr certificate;
        std::exception_ptr error;
    };

    wxBoxSizer* CreateCertificateSection();
    void OnRetrieveSignCertificate();
    void OnRetrieved(Retrieval result);
    void OnDeleteAccount();
    void OnDeactivated(std::exception_ptr error);
    void DownloadAgreement();
    void SetBusy(bool busy);

    wxString ShownNationalNumber() const;
    std::string CleanupNationalNumber() const;

    AccountInfoRequest request_;
    std::int32_t means_;
    wxBoxSizer* body_ = nullptr;
    wxSizer* certSection_ = nullptr;
    std::size_t certSectionIndex_ = 0;
    my_wxButton* retrieve_ = nullptr;
    bool busy_ = false;
};

}  // namespace ovik::pcsign
