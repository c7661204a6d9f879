/*
 * Builds the signing dialog's window. It has a header, a white card naming the certificate holder
 * and national number, the base's shared PIN card with this dialog's intro line and busy label,
 * and a right-aligned submit button. FinishConstruction runs last, once every control exists, and
 * gets the PIN card's countdown and panel. The overrides supply the dialog's texts and show the
 * busy label while the card signs.
 */
#include "ui/pin/sign_pin_dialog.h"

#include <wx/statbmp.h>

#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {
namespace {

wxString orNotAvailable(const std::string& text) {
    // An empty field shows a translated N/A instead of a blank line.
    return text.empty() ? _("N/A") : wxString::FromUTF8(text);
}

}  // namespace

SignPINDialog::SignPINDialog(wxWindow* parent, std::uint64_t caller, std::string data,
                             CertPtr certificate, bool pinPad)
    : PinDialogBase(parent, caller, wxSize(800, 700), pinPad, std::move(data),
                    std::move(certificate)) {
    // Every control below is created on panel_ or on cards that are its children.
    wxWindow* p = panel_;
    auto* header = new wxStaticText(p, wxID_ANY, _("Sign document"));
    header->SetFont(DialogFont(22, wxFONTWEIGHT_SEMIBOLD));
    auto* subHeader = new wxStaticText(p, wxID_ANY, _("Sign with eID"));
    subHeader->SetFont(DialogFont(13, wxFONTWEIGHT_NORMAL));

    // Whose card signs.
    auto* certCard = new RoundedPanel(p, wxID_ANY, wxTAB_TRAVERSAL, 8.0);
    certCard->SetBackgroundColour(*wxWHITE);
    auto* certPicture = new wxStaticBitmap(certCard, wxID_ANY,
                                           LoadPngImage(1104, wxS("resources/active_cert.png")));
    auto* name = new wxStaticText(certCard, kSignNameId,
                                  orNotAvailable(certificate_ ? certificate_->displayName : ""));
    name->SetFont(DialogFont(14, wxFONTWEIGHT_SEMIBOLD));
    auto* number =
        new wxStaticText(certCard, kSignNationalNumberId,
                         _("National number") + wxS(": ") +
                             orNotAvailable(certificate_ ? certificate_->nationalNumber : ""));
    number->SetFont(DialogFont(11, wxFONTWEIGHT_NORMAL));
    auto* certText = new wxBoxSizer(wxVERTICAL);
    certText->Add(name, 0, wxBOTTOM, FromDIP(4));
    certText->Add(number, 0);
    auto* certSizer = new wxBoxSizer(wxHORIZONTAL);
    certSizer->Add(certPicture, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(14));
    certSizer->Add(certText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(14));
    certCard->SetSizer(certSizer);

    // The PIN.
    const PinCard card = CreatePinCard(
        {kSignPinId, _("Verification in progress..."), 13, wxFONTWEIGHT_NORMAL, 6,
         [](wxWindow* parent) -> wxWindow* {
             auto* intro =
                 new wxStaticText(parent, wxID_ANY, _("Sign the following document through eID"));
             intro->SetFont(DialogFont(13, wxFONTWEIGHT_NORMAL));
             return intro;
         },
         [this](wxWindow* parent) -> wxWindow* {
             // Kept in busyLabel_ so showBusy can show and hide it later; it starts hidden, so
             // only the PIN card's other lines show at first.
             busyLabel_ = new wxStaticText(parent, wxID_ANY, _("Signing... please wait"));
             busyLabel_->SetFont(DialogFont(11, wxFONTWEIGHT_SEMIBOLD));
             busyLabel_->Hide();
             return busyLabel_;
         }});

    // No cancel button is made here. The row holds the submit button alone, pushed to the right by
    // the stretch spacer.
    submit_ = CreateButton(p, kSignSubmitId, submitLabel(), Primary);
    buttonRow_ = new wxBoxSizer(wxHORIZONTAL);
    buttonRow_->AddStretchSpacer();
    buttonRow_->Add(submit_, 0);

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(header, 0, wxBOTTOM, FromDIP(4));
    main->Add(subHeader, 0, wxBOTTOM, FromDIP(16));
    main->Add(certCard, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
    main->Add(card.panel, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
    main->Add(buttonRow_, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(main, 1, wxEXPAND | wxALL, FromDIP(24));
    p->SetSizer(outer);
    // This must run after every control exists. card.panel gives the width the error text wraps
    // to.
    FinishConstruction(card.countdown, card.panel);
}

wxString SignPINDialog::submitLabel() const {
    return _("Sign");
}

wxString SignPINDialog::busySubmitLabel() const {
    // The busy text comes from busyLabel_ through showBusy, not from the button.
    return wxEmptyString;
}

wxString SignPINDialog::lockedMessage() const {
    return cardLockedMessage();
}

void SignPINDialog::showBusy(bool busy) {
    // Shown while every other control is disabled, so it must not look disabled itself.
    busyLabel_->Enable(busy);
    // Show(false) on leaving the busy state hides the label again, so it appears only while
    // signing.
    busyLabel_->Show(busy);
}

}  // namespace ovik::pcsign
