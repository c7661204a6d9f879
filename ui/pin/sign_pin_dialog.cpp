#include "ui/pin/sign_pin_dialog.h"

#include <wx/statbmp.h>

#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {
namespace {

wxString orNotAvailable(const std::string& text) {
    return text.empty() ? _("N/A") : wxString::FromUTF8(text);
}

}  // namespace

SignPINDialog::SignPINDialog(wxWindow* parent, std::uint64_t caller, std::string data,
                             CertPtr certificate, bool pinPad)
    : PinDialogBase(parent, caller, wxSize(800, 700), pinPad, std::move(data),
                    std::move(certificate)) {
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
    auto* card = new RoundedPanel(p, wxID_ANY, wxTAB_TRAVERSAL, 4.0);
    card->SetBackgroundColour(*wxWHITE);
    auto* picture =
        new wxStaticBitmap(card, wxID_ANY, LoadPngImage(106, wxS("resources/eID-reader.png")));
    auto* intro = new wxStaticText(card, wxID_ANY, _("Sign the following document through eID"));
    intro->SetFont(DialogFont(13, wxFONTWEIGHT_NORMAL));
    auto* pinLabel = new wxStaticText(card, wxID_ANY, _("eID PIN"));
    pinLabel->SetFont(DialogFont(13, wxFONTWEIGHT_NORMAL));
    CreatePinCtrl(card, kSignPinId);
    wxStaticText* countdown = CreateCountdown(card);
    CreateMessageLabels(card);
    busyLabel_ = new wxStaticText(card, wxID_ANY, _("Signing... please wait"));
    busyLabel_->SetFont(DialogFont(11, wxFONTWEIGHT_SEMIBOLD));
    busyLabel_->Hide();
    CreateBusyPanel(card, _("Verification in progress..."));

    auto* hintRow = new wxBoxSizer(wxHORIZONTAL);
    hintRow->Add(hint_, 0, wxALIGN_CENTER_VERTICAL);
    hintRow->AddStretchSpacer();
    hintRow->Add(countdown, 0, wxALIGN_CENTER_VERTICAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(intro, 0, wxBOTTOM, FromDIP(12));
    column->Add(pinLabel, 0, wxBOTTOM, FromDIP(6));
    column->Add(pin_, 0, wxBOTTOM, FromDIP(6));
    hintRow->SetMinSize(wxSize(FromDIP(400), -1));  // as wide as the PIN field
    column->Add(hintRow, 0, wxBOTTOM, FromDIP(6));
    column->Add(message_, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    column->Add(error_, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    column->Add(busyLabel_, 0, wxBOTTOM, FromDIP(6));
    column->Add(busyPanel_, 0, wxEXPAND | wxTOP, FromDIP(4));
    auto* cardSizer = new wxBoxSizer(wxHORIZONTAL);
    cardSizer->Add(picture, 0, wxALIGN_TOP | wxALL, FromDIP(20));
    cardSizer->Add(column, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(20));
    card->SetSizer(cardSizer);

    submit_ = CreateButton(p, kSignSubmitId, submitLabel(), Primary);
    buttonRow_ = new wxBoxSizer(wxHORIZONTAL);
    buttonRow_->AddStretchSpacer();
    buttonRow_->Add(submit_, 0);

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(header, 0, wxBOTTOM, FromDIP(4));
    main->Add(subHeader, 0, wxBOTTOM, FromDIP(16));
    main->Add(certCard, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
    main->Add(card, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
    main->Add(buttonRow_, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(main, 1, wxEXPAND | wxALL, FromDIP(24));
    p->SetSizer(outer);
    FinishConstruction(countdown, card);
}

wxString SignPINDialog::submitLabel() const {
    return _("Sign");
}

wxString SignPINDialog::busySubmitLabel() const {
    return wxEmptyString;
}

wxString SignPINDialog::lockedMessage() const {
    return cardLockedMessage();
}

void SignPINDialog::showBusy(bool busy) {
    // Shown while every other control is disabled, so it must not look disabled itself.
    busyLabel_->Enable(busy);
    busyLabel_->Show(busy);
}

}  // namespace ovik::pcsign
