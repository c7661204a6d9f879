/*
 * Shows the downloaded signing certificate in a popup and raises desktop notifications about it.
 * The dialog stacks a title, an explanation, the certificate overview, a rule and a Done button.
 * The notification helpers share one held wxNotificationMessage: each show replaces the previous
 * one. ReleaseDesktopNotification must run at exit while the toolkit still runs.
 */
#include "ui/onboarding/cert_downloaded_dialog.h"

#include <wx/notifmsg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

#include "ui/account/cert_overview_fragment.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"

namespace ovik::pcsign {

CertDownloadedDialog::CertDownloadedDialog(wxWindow* parent, const wxString& holderName,
                                           const wxString& nationalNumber, const wxString& expiry,
                                           std::uint64_t caller, std::int32_t means)
    : PopupDialog(parent, caller, wxSize(800, 500), wxS("scrivo")) {
    wxWindow* p = panel_;
    // The certificate panel takes this background as its own.
    p->SetBackgroundColour(GetBackgroundColour());
    auto* title = new wxStaticText(p, kCertDownloadedTitleId, _("Your signing certificate"));
    // Fixed point sizes in the toolkit's default family, not derived from the dialog's own font.
    title->SetFont(wxFont(wxFontInfo(22).Weight(wxFONTWEIGHT_SEMIBOLD)));
    auto* text = new wxStaticText(p, wxID_ANY,
                                  _("Here you'll find your active signing certificate that enables "
                                    "you to sign with your eID information."));
    text->SetFont(wxFont(wxFontInfo(16).Weight(wxFONTWEIGHT_NORMAL)));
    // The ids are passed through to the fragment's name, number, expiry and means controls.
    auto* fragment = new CertOverviewFragment(p, holderName, nationalNumber, expiry, means,
                                              kCertDownloadedNameId, kCertDownloadedNumberId,
                                              kCertDownloadedExpiryId, kCertDownloadedMeansId);
    // A one-pixel grey panel serves as the rule above the button row.
    auto* line = new PlainPanel(p, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    line->SetMinSize(wxSize(-1, FromDIP(1)));
    line->SetBackgroundColour(wxColour(220, 220, 220));
    auto* done = new my_wxButton(p, kCertDownloadedDoneId, _("Done"));
    done->SetFont(wxFont(wxFontInfo(12).Weight(wxFONTWEIGHT_BOLD)));
    done->SetCursor(wxCursor(wxCURSOR_HAND));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(30);
    sizer->Add(title, 0, wxLEFT, 40);
    sizer->AddSpacer(10);
    sizer->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT, 40);
    sizer->AddSpacer(10);
    sizer->Add(fragment, 0, wxEXPAND | wxLEFT | wxRIGHT, 40);
    // The stretch spacer pushes the rule and Done to the bottom of the panel.
    sizer->AddStretchSpacer();
    sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(done, 0, wxRIGHT | wxTOP | wxBOTTOM, 20);
    sizer->Add(row, 0, wxEXPAND);
    p->SetSizer(sizer);
    // The first Layout gives the text its width; wrapping to that width changes its height, so a
    // second Layout places the rest.
    Layout();
    // Wrapped to the width the layout gave it.
    text->Wrap(text->GetSize().x);
    Layout();
    CentreOnScreen();
    SetInitialFocus(done);

    // Done works whether the dialog was shown with ShowModal or with Show.
    done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (IsModal()) {
            EndModal(wxID_OK);
        } else {
            Hide();
        }
    });
}

namespace {

// The notification shown last, kept until the next one: on some desktops the notification goes
// when its object does. It is released at exit while the toolkit still runs; left to the static
// destructors it would be destroyed after the toolkit (and its notification library) shut down.
std::unique_ptr<wxNotificationMessage>& lastNotification() {
    static std::unique_ptr<wxNotificationMessage> shown;
    return shown;
}

}  // namespace

bool ShowDesktopNotification(wxWindow* parent, const wxString& title, const wxString& text) {
    std::unique_ptr<wxNotificationMessage>& shown = lastNotification();
    // Assigning the new notification destroys the previous one, so at most one is held.
    shown = std::make_unique<wxNotificationMessage>(title, text, parent, wxICON_INFORMATION);
    // Returns Show's result; the object stays held even when showing fails, until the next call or
    // the release.
    return shown->Show(wxNotificationMessage::Timeout_Auto);
}

bool DesktopNotificationHeld() {
    return lastNotification() != nullptr;
}

void ReleaseDesktopNotification() {
    lastNotification().reset();
}

bool ShowCertificateNotification(wxWindow* parent) {
    // Shows the fixed certificate text through the shared holder, replacing any notification still
    // held.
    return ShowDesktopNotification(parent, _("Certificate Downloaded"),
                                   _("We have successfully retrieved your certificate.\nYou can "
                                     "now use your active certificates."));
}

}  // namespace ovik::pcsign
