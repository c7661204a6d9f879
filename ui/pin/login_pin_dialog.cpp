/*
 * Sets up the login PIN dialog: its header names the card holder, and its wording follows the
 * context, which is either login or certificate retrieval. The PIN work is the base's own, which
 * signs the data given here with the certificate and keeps the signature.
 */
#include "ui/pin/login_pin_dialog.h"

namespace ovik::pcsign {

LoginPINDialog::LoginPINDialog(wxWindow* parent, std::uint64_t caller, std::string data,
                               CertPtr certificate, PinDialogContext context,
                               const wxString& holderName, bool pinPad)
    : PinDialogBase(parent, caller, wxSize(800, 500), pinPad, std::move(data),
                    std::move(certificate)),
      context_(context) {
    wxString name = holderName;
    // For example, "A B (Authentication)" becomes "A B", and the header reads "Login
    // authentication (A B)". A name that is left empty adds nothing to the header.
    name.Replace(wxS(" (Authentication)"), wxEmptyString);
    name.Trim(true).Trim(false);
    wxString header = _("Login authentication");
    if (!name.empty()) {
        header += wxS(" (") + name + wxS(")");
    }
    const bool login = context_ == kPinContextLogin;
    // With a PIN pad, the base clears the escape id anyway when it finishes construction.
    if (!pinPad) {
        SetEscapeId(kLoginCancelId);
    }
    BuildStandardLayout(
        {header, kLoginHeaderId, kLoginPinId, kLoginSubmitId, kLoginCancelId,
         login ? _("Log in with eID in progress...") : _("Retrieving certificate...")});
}

wxString LoginPINDialog::submitLabel() const {
    return context_ == kPinContextLogin ? _("Log in") : _("Retrieve certificate");
}

wxString LoginPINDialog::busySubmitLabel() const {
    return context_ == kPinContextLogin ? _("Authenticating...") : _("Retrieving certificate...");
}

wxString LoginPINDialog::lockedMessage() const {
    return _("The PIN is locked. Please unblock your eID PIN.");
}

}  // namespace ovik::pcsign
