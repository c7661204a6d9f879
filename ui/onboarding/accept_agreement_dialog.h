#pragma once
// Step 3 of the wizard: the agreement PDF on screen, signed with the wallet or the eID card.
#include <cstdint>
#include <memory>
#include <string>

#include "backend/auth_api.h"
#include "card/ovik_certificate.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kAcceptHeadingId = 7401;
inline constexpr int kAcceptViewerId = 7403;
inline constexpr int kAcceptConfirmId = 7404;

class AcceptAgreementDialog : public PopupDialog {
  public:
    // means: the AuthenticationMethod value, 1 wallet, 2 eID (card then names the card). Ends with
    // wxID_OK once the agreement is signed; wxID_CANCEL on "Stop activation", the close box, an
    // abort in the wallet app or a server error.
    AcceptAgreementDialog(wxWindow* parent, const std::string& agreementPath,
                          std::shared_ptr<const AuthSession> session, CertPtr card,
                          std::int32_t means, std::uint64_t caller);

  private:
    const std::string agreementPath_;
    const std::shared_ptr<const AuthSession> session_;
    const CertPtr card_;
    const std::int32_t means_;
};

}  // namespace ovik::pcsign
