#pragma once
// The last word of a retrieval: the certificate the user now has. Shown non-modally by the
// information dialog helper; "Done" hides it.
#include <cstdint>

#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kCertDownloadedTitleId = 7600;
inline constexpr int kCertDownloadedDoneId = 7601;
inline constexpr int kCertDownloadedNameId = 7602;
inline constexpr int kCertDownloadedNumberId = 7603;
inline constexpr int kCertDownloadedExpiryId = 7604;
inline constexpr int kCertDownloadedMeansId = 7605;

class CertDownloadedDialog : public PopupDialog {
  public:
    // means: the AuthenticationMethod value, 2 eID, 1 wallet.
    CertDownloadedDialog(wxWindow* parent, const wxString& holderName,
                         const wxString& nationalNumber, const wxString& expiry,
                         std::uint64_t caller, std::int32_t means);
};

// The desktop notification of a retrieved certificate: "Certificate Downloaded", information
// icon, the system's default display time. False when the desktop refused it.
bool ShowCertificateNotification(wxWindow* parent);
// Any desktop notification with an information icon. The last one is held until the next, or
// until ReleaseDesktopNotification, which the application calls at exit before the toolkit's
// clean-up.
bool ShowDesktopNotification(wxWindow* parent, const wxString& title, const wxString& text);
bool DesktopNotificationHeld();
void ReleaseDesktopNotification();

}  // namespace ovik::pcsign
