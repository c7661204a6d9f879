#pragma once
// Step 3 of the wizard: the agreement PDF on screen, signed with the wallet or the eID card.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "flows/agreement_signing.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class AgreementViewer;

inline constexpr int kAcceptHeadingId = 7401;
inline constexpr int kAcceptViewerId = 7403;
inline constexpr int kAcceptConfirmId = 7404;

class AcceptAgreementDialog : public PopupDialog {
  public:
    // Signs with the signing's means (for the eID its card) through `work`. Ends with wxID_OK
    // once the agreement is signed; wxID_CANCEL on "Stop activation", the close box, an abort in
    // the wallet app or a server error.
    AcceptAgreementDialog(wxWindow* parent, AgreementSigning signing, AgreementWork work,
                          std::uint64_t caller);

    // What shows the PDF (the web view, or poppler's pages where that cannot), for tests.
    AgreementViewer* GetViewer() const { return viewer_; }

  private:
    // Every control and the close box.
    void SetBusy(bool busy);
    void OnConfirm();
    void SignWithWallet();
    void SignWithCard();
    void ShowWalletFailure(std::exception_ptr failure);
    // Shows what ended the PIN dialog.
    void ShowPinFailure(std::exception_ptr failure);

    const AgreementSigning signing_;
    const AgreementWork work_;
    AgreementViewer* viewer_ = nullptr;
};

}  // namespace ovik::pcsign
