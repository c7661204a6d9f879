#pragma once
// Asks for the eID PIN (or waits for the reader's keypad) and signs the login challenge.
#include <cstdint>
#include <string>

#include "ui/pin/pin_dialog_base.h"

namespace ovik::pcsign {

inline constexpr int kLoginHeaderId = 8200;
inline constexpr int kLoginPinId = 8202;
inline constexpr int kLoginSubmitId = 8205;
inline constexpr int kLoginCancelId = 8206;

// 1: the login wording ("Log in"); any other value the certificate-retrieval wording.
using PinDialogContext = int;
inline constexpr PinDialogContext kPinContextLogin = 1;

class LoginPINDialog : public PinDialogBase {
  public:
    // holderName: the card's name; " (Authentication)" is dropped from it.
    LoginPINDialog(wxWindow* parent, std::uint64_t caller, std::string data, CertPtr certificate,
                   PinDialogContext context, const wxString& holderName, bool pinPad);

    // The signature, after wxID_OK.
    const std::string& signature() const { return signature_; }

  protected:
    wxString submitLabel() const override;
    wxString busySubmitLabel() const override;
    wxString lockedMessage() const override;

  private:
    const PinDialogContext context_;
};

}  // namespace ovik::pcsign
